/*
 * Turns recoverability states into what the file list shows: column texts and tooltips via string
 * ids in kTexts, indexed by enum value; mark colours; a folder's worst state; and numeric sort
 * keys. Rank defines the single best-to-worst order used by WorstState and the file sort key, and
 * RecoverabilityCountsText follows the same order.
 */
#include "ui/browser/RecoverabilityText.h"

#include <QStringList>

#include "ui/UiStrings.h"
#include "ui/UiStringsRecoverability.h"

namespace ui {

namespace {

// Text ids per state: the column text, the tooltip and the folder count, in enum order.
struct StateTexts {
    int text;
    int tip;
    int count;
};
// Entry i must match Recoverability value i. The zero ids of the first entry are how the text
// functions recognise the not-assessed state.
constexpr StateTexts kTexts[kRecoverabilityKinds] = {
    {0, 0, 0}, // not assessed
    {IDS_RC_GOOD, IDS_RC_TIP_GOOD, IDS_RC_COUNT_GOOD},
    {IDS_RC_PARTLY, IDS_RC_TIP_PARTLY, IDS_RC_COUNT_PARTLY},
    {IDS_RC_OVERWRITTEN, IDS_RC_TIP_OVERWRITTEN, IDS_RC_COUNT_OVERWRITTEN},
    {IDS_RC_COMPLETE, IDS_RC_TIP_COMPLETE, IDS_RC_COUNT_COMPLETE},
    {IDS_RC_TRUNCATED, IDS_RC_TIP_TRUNCATED, IDS_RC_COUNT_TRUNCATED},
    {IDS_RC_NONE, IDS_RC_TIP_NONE, IDS_RC_COUNT_NONE},
};

const StateTexts& TextsOf(Recoverability kind) {
    const auto i = static_cast<size_t>(kind);
    // Values outside the table map to the not-assessed entry and so produce empty text.
    return kTexts[i < kRecoverabilityKinds ? i : 0];
}

// Best first: the order of the column and of a folder's worst state.
int Rank(Recoverability kind) {
    switch (kind) {
    case Recoverability::Good: return 0;
    case Recoverability::Complete: return 1;
    case Recoverability::Truncated: return 2;
    case Recoverability::Partly: return 3;
    case Recoverability::Overwritten: return 4;
    case Recoverability::None: return 5;
    case Recoverability::NotAssessed: break;
    }
    // NotAssessed and any unlisted value rank after None, so unassessed files sort last when
    // ascending.
    return 6;
}

} // namespace

QString RecoverabilityText(RecoverabilityState state) {
    const int id = TextsOf(state.kind).text;
    if (id == 0) {
        return {};
    }
    QString text = UiText(id);
    // Only the Partly text has a placeholder; it is filled with the overwritten percentage.
    return state.kind == Recoverability::Partly ? text.arg(state.overwrittenPercent) : text;
}

QString RecoverabilityToolTip(RecoverabilityState state) {
    const int id = TextsOf(state.kind).tip;
    if (id == 0) {
        return {};
    }
    QString text = UiText(id);
    return state.kind == Recoverability::Partly ? text.arg(state.overwrittenPercent) : text;
}

QString RecoverabilityCountsText(const RecoverabilityCounts& counts) {
    static constexpr Recoverability kOrder[] = {Recoverability::Good,      Recoverability::Complete,
                                                Recoverability::Truncated, Recoverability::Partly,
                                                Recoverability::Overwritten, Recoverability::None};
    QStringList parts;
    // Parts appear best first, and states with no files are skipped, so counts that are all zero
    // give an empty string.
    for (Recoverability k : kOrder) {
        if (counts[k] > 0) {
            parts.push_back(UiText(TextsOf(k).count).arg(counts[k]));
        }
    }
    return parts.join(QStringLiteral(", "));
}

QColor RecoverabilityColour(Recoverability kind) {
    switch (kind) {
    case Recoverability::Good:
    case Recoverability::Complete: return QColor(46, 160, 67);
    case Recoverability::Partly:
    case Recoverability::Truncated: return QColor(230, 150, 20);
    case Recoverability::Overwritten: return QColor(210, 50, 45);
    case Recoverability::None: return QColor(140, 140, 140);
    case Recoverability::NotAssessed: break;
    }
    return {};
}

Recoverability WorstState(const RecoverabilityCounts& counts) {
    Recoverability worst = Recoverability::NotAssessed;
    int worstRank = -1;
    // The loop starts at 1 to skip not-assessed. For example, 5 Good and 1 Partly yields Partly,
    // since rank 3 beats rank 0.
    for (size_t i = 1; i < kRecoverabilityKinds; ++i) {
        const auto k = static_cast<Recoverability>(i);
        if (counts[k] > 0 && Rank(k) > worstRank) {
            worst = k;
            worstRank = Rank(k);
        }
    }
    return worst;
}

uint64_t RecoverabilitySortKey(RecoverabilityState state) {
    // Partly at 37% gives 3*1000+37 = 3037, which sorts after every Truncated key (2000 plus its
    // percentage) as long as percentages stay below 1000.
    return static_cast<uint64_t>(Rank(state.kind)) * 1000 + state.overwrittenPercent;
}

uint64_t RecoverabilitySortKey(const RecoverabilityCounts& counts) {
    // Files that were not assessed are left out of the denominator.
    const uint64_t total = counts.Total() - counts[Recoverability::NotAssessed];
    if (total == 0) {
        // A folder with no assessed files gets the largest key and sorts last when ascending.
        return UINT64_MAX;
    }
    // Good and Complete files count as undamaged; the other four assessed states count as damaged.
    const uint64_t damaged = uint64_t{counts[Recoverability::Partly]} + counts[Recoverability::Overwritten] +
                             counts[Recoverability::None] + counts[Recoverability::Truncated];
    // For example, 7 good and 3 partly files give 3*1000000/10 = 300000.
    return damaged * 1'000'000 / total;
}

} // namespace ui

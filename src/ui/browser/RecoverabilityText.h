#pragma once
// What the window shows of a found file's recoverability: the column text, the tooltip, the
// folder sum, the colour of the small mark beside them and the order the column sorts by.

#include <QColor>
#include <QString>
#include <cstdint>

#include "scan/Recoverability.h"

namespace ui {

// "Good", "Partly overwritten (37%)", ...; empty when not assessed.
QString RecoverabilityText(RecoverabilityState state);
// The sentence behind a state (with the share for partly overwritten files); empty when not assessed.
QString RecoverabilityToolTip(RecoverabilityState state);
// A folder's line: its files per state, the states without files left out ("12 good, 3 partly").
QString RecoverabilityCountsText(const RecoverabilityCounts& counts);
// The mark's colour: green good or complete, amber partly overwritten or truncated, red
// overwritten, grey not recoverable; invalid when not assessed.
QColor RecoverabilityColour(Recoverability kind);
// The mark of a folder: the worst state among its files (invalid when it has none assessed).
Recoverability WorstState(const RecoverabilityCounts& counts);
// Sort keys, ascending from the best: files by state and share, folders by the share of their
// files that are not whole (per million).
uint64_t RecoverabilitySortKey(RecoverabilityState state);
uint64_t RecoverabilitySortKey(const RecoverabilityCounts& counts);

} // namespace ui

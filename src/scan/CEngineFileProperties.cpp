/*
 * Fills the engine found-file record from a parser's summary, taking over its name and extent
 * list.
 */
#include "scan/CEngineFileProperties.h"

CEngineFileProperties::CEngineFileProperties(FileSummary&& summary)
    : name_(std::move(summary.name)),
      size_(summary.size),
      attributes_(summary.attributes),
      creationTime_(summary.creationTime),
      modificationTime_(summary.modificationTime),
      accessTime_(summary.accessTime),
      state_(summary.state),
      engineReference_(summary.engineReference),
      extents_(std::move(summary.extents)) {
    // A 300-character name keeps only its first kMaxName (260) characters.
    if (name_.size() > kMaxName) {
        name_.resize(kMaxName);
    }
}

#pragma once
// Test helpers: a found-file tree as a map from path to node.

#include "recover/RecoveryWriter.h"
#include "scan/FileTree.h"

#include <map>
#include <string>

namespace ntfstest {

inline std::string PathOf(const CFileNode* n) {
    std::string path;
    std::u16string p = NodePath(n);
    p.push_back(0);
    return NameToUtf8(p.c_str());
}

inline std::map<std::string, CFileNode*> PathMap(CFileNode* top) {
    std::map<std::string, CFileNode*> out;
    WalkDepthFirst(top, [&](CFileNode* n) {
        out[PathOf(n)] = n;
        return true;
    });
    return out;
}

} // namespace ntfstest

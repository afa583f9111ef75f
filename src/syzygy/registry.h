// The process-wide set of known tables: the directories searched, one WDL and
// one DTZ record per material found, and the material-key index over them.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"
#include "syzygy/endgame_table.h"

namespace Tarnwick {
class Position;
}

namespace Tarnwick::Tablebases {

struct TablePair {
  EndgameTable* wdl = nullptr;
  EndgameTable* dtz = nullptr;
};

// Tables registered for a material key (both null when none).
TablePair find_tables(Key material_key);

// Maps and parses the table on first use, under the lock of its kind; the
// position only names the material. A missing file leaves the table ready
// without data.
void ensure_ready(EndgameTable& e, TableKind kind, const Position& pos);

// Full path of the first directory holding the file, or empty.
std::string find_file(const std::string& name);

// File-name stem of a position's material ("KRPvKB"), the side matching the
// table's key first.
std::string material_name(const Position& pos, Key table_key);

}  // namespace Tarnwick::Tablebases

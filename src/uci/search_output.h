// The UCI text of the search's reports: "info" lines, "currmove" lines, the
// no-legal-move line and "bestmove". Each line is built completely here and
// printed under the console lock by the listeners the front end installs.
#pragma once

#include <string>
#include <string_view>

#include "search/search_info.h"

namespace Tarnwick {

std::string format_info_no_moves(const InfoNoMoves& info);
std::string format_info_full(const Search::InfoFull& info, bool show_wdl);
std::string format_info_currmove(const InfoCurrMove& info);
std::string format_bestmove(std::string_view best, std::string_view ponder);

}  // namespace Tarnwick

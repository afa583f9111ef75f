/*
 * Turns search reports into single UCI lines by plain concatenation, keeping no state and adding
 * no trailing newline, so printing stays with the caller.
 */
#include "uci/search_output.h"

namespace Tarnwick {

std::string format_info_no_moves(const InfoNoMoves& info) {
  return "info depth " + std::to_string(info.depth) + " score " + format_score(info.score);
}

std::string format_info_full(const Search::InfoFull& info, bool show_wdl) {
  std::string line = "info depth " + std::to_string(info.depth) + " seldepth " + std::to_string(info.sel_depth) +
                     " multipv " + std::to_string(info.multipv) + " score " + format_score(info.score);
  // Optional parts bring their own leading space, so leaving one out leaves no double gap.
  if (!info.bound.empty()) line += " " + std::string(info.bound);
  if (show_wdl) line += " wdl " + std::string(info.wdl);
  // pv goes last because its space-separated moves run to the end of the line.
  line += " nodes " + std::to_string(info.nodes) + " nps " + std::to_string(info.nps) + " hashfull " +
          std::to_string(info.hashfull) + " tbhits " + std::to_string(info.tb_hits) + " time " +
          std::to_string(info.time_ms) + " pv " + std::string(info.pv);
  return line;
}

std::string format_info_currmove(const InfoCurrMove& info) {
  return "info depth " + std::to_string(info.depth) + " currmove " + std::string(info.currmove) +
         " currmovenumber " + std::to_string(info.currmovenumber);
}

std::string format_bestmove(std::string_view best, std::string_view ponder) {
  std::string line = "bestmove " + std::string(best);
  // An empty ponder drops the keyword too; otherwise e2e4 and e7e5 give "bestmove e2e4 ponder
  // e7e5".
  if (!ponder.empty()) line += " ponder " + std::string(ponder);
  return line;
}

}  // namespace Tarnwick

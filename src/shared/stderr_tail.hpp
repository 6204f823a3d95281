#pragma once
// The last lines an ffmpeg child wrote to its standard error, kept so that the
// error texts a module reports can quote them: " (line | line | ...)".
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace app_lib {

class StderrTail {
public:
  static constexpr std::size_t kLines = 10;

  // Keeps the line, dropping the oldest when kLines are kept already.
  void push(std::string line);
  // "" when no line is kept; else " (", the lines oldest first joined by
  // " | ", and ")".
  std::string suffix() const;

private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// Reads a child's standard error (the descriptor is taken over and closed) in
// 8 KiB reads, line by line, into `tail`: a line ends at a line feed, which is
// removed with a carriage return just before it; a last line without one
// counts too. A line longer than 4,096 bytes keeps its first 4,096 (cut at a
// character boundary). The end of the stream, a read error, or a line that is
// not UTF-8 ends the reading; the lines kept so far stay.
boost::asio::awaitable<void> collect_stderr_lines(int fd, StderrTail& tail);

}  // namespace app_lib

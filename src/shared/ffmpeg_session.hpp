#pragma once
// What a session that runs one ffmpeg child has in common, whichever module
// runs it (the live-audio transcoder, the VOD remux): the child until its
// watcher takes it over, a kill that reaches it whoever holds it, the
// session's tasks, the time of its last output, the tail of its stderr, and
// the watch for a stall. A module's session record derives from it, and its
// state from FfmpegModuleCore.
#include "shared/child_exit.hpp"
#include "shared/events.hpp"
#include "shared/ffmpeg_locator.hpp"
#include "shared/stderr_tail.hpp"
#include "shared/task.hpp"

#include "runtime/clock.hpp"
#include "runtime/loopback.hpp"
#include "runtime/process.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app_lib {

// The end of one of ffmpeg's output pipes, as the watcher waits for it.
struct PipeDrained {
  nk::rt::loopback::Notify done;
  std::atomic<bool> finished{false};
  // Called by the pipe's reader once it has read everything (or given up).
  void mark();
  // Until mark(); cancellable.
  boost::asio::awaitable<void> wait();
};

struct FfmpegSession {
  FfmpegSession(boost::asio::any_io_executor strand_, nk::rt::Clock::time_point now);
  FfmpegSession(const FfmpegSession&) = delete;
  FfmpegSession& operator=(const FfmpegSession&) = delete;

  // Every task of the session runs here, one step at a time.
  const boost::asio::any_io_executor strand;

  // Keeps the child until the watcher takes it over.
  void hold_child(nk::rt::Child c);
  std::optional<nk::rt::Child> take_child();
  // Sends the kill at once, whoever holds the child by then, so a stop never
  // leaves an ffmpeg running while the next registration starts another. A
  // child still held here is taken out and reaped on a thread of its own.
  // Never waits: a watcher taking the child over right now ends it itself.
  void end_child();
  std::mutex child_mu;
  std::optional<nk::rt::Child> child;

  // The pumps and collectors, and the watcher that owns the child.
  void set_tasks(std::vector<std::shared_ptr<Task>> tasks);
  void set_watcher(std::shared_ptr<Task> watcher);
  // Each takes the handles out and aborts them; a second call finds none.
  void abort_tasks();
  void abort_watcher();

  // ffmpeg's output: a chunk was read (or handed over) now.
  void touch_output(nk::rt::Clock& clock);
  nk::rt::Clock::duration output_silence(nk::rt::Clock& clock);

  StderrTail stderr_tail;
  PipeDrained stdout_end;
  PipeDrained stderr_end;

  // The session is over; never cleared.
  std::atomic<bool> closed{false};
  // Where the watcher is: 0 not started, 1 waiting for the first output,
  // 2 watching for stalls, 3 ffmpeg has ended (for diagnostics and tests).
  std::atomic<int> watch_phase{0};

private:
  std::mutex killer_mu_;
  ChildKiller killer_;
  std::mutex tasks_mu_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::mutex watcher_mu_;
  std::shared_ptr<Task> watcher_;
  std::mutex output_mu_;
  nk::rt::Clock::time_point last_output_;
};

// The one current session of a module, shared with the loopback handlers
// that serve it. Whatever leaves the slot is released outside its lock.
template <class S>
struct SessionSlot {
  std::mutex mu;
  std::shared_ptr<S> session;
  std::shared_ptr<S> get() {
    std::lock_guard lock(mu);
    return session;
  }
  std::shared_ptr<S> take() {
    std::lock_guard lock(mu);
    std::shared_ptr<S> out = std::move(session);
    session.reset();
    return out;
  }
  // Puts `s` in and hands back the session it displaces.
  std::shared_ptr<S> put(std::shared_ptr<S> s) {
    std::lock_guard lock(mu);
    std::swap(session, s);
    return s;
  }
};

// Reads ffmpeg's standard output in reads of up to 64 KiB until its end (or a
// read error): fires `first_output` at the first chunk (or lets it go unfired
// at an end without any), notes every chunk as output, and hands each one
// over, reading the next only once the hand-over returns. Marks stdout_end
// when it ends, also when aborted.
using HandOver = std::function<boost::asio::awaitable<void>(const nk::rt::loopback::Chunk& chunk)>;
boost::asio::awaitable<void> read_ffmpeg_output(std::shared_ptr<FfmpegSession> s, int stdout_fd,
                                                nk::rt::loopback::OneShotSender first_output, nk::rt::Clock& clock,
                                                HandOver hand_over);

// What the state of a module that runs ffmpeg sessions behind a loopback
// server holds besides its sessions: its runtime, where its events and log
// records go, its ffmpeg locator and its server.
struct FfmpegModuleCore {
  FfmpegModuleCore(nk::rt::Runtime& r, LogSite log_);

  nk::rt::Runtime& rt;
  const LogSite log;
  EventSink events;
  FfmpegLocator locator;
  std::mutex server_mu;
  std::unique_ptr<nk::rt::loopback::Server> server;

  void emit(std::string_view event, const nlohmann::json& payload) { events.emit(event, payload, log); }
  // The server's port, started (again) as ensure_loopback_server says.
  std::variant<std::uint16_t, std::string> ensure_server(nk::rt::loopback::Options options,
                                                         nk::rt::loopback::Handler handler,
                                                         std::string (*start_failed)(std::string_view));
};

// tx.send(chunk) for a race against other waits, noting whether the chunk
// went into the queue. A race returns once every branch has ended, and a send
// that lost it may have placed its chunk all the same (room appeared just as
// the other branch won): `placed` says so, and the chunk must not go to that
// queue again.
boost::asio::awaitable<void> send_noting(nk::rt::loopback::ChunkSender tx, nk::rt::loopback::Chunk chunk,
                                         bool& placed);

// Reads ffmpeg's stderr into the session's tail, then marks stderr_end.
boost::asio::awaitable<void> collect_ffmpeg_stderr(std::shared_ptr<FfmpegSession> s, int stderr_fd);

// Whichever comes first of the child's exit, a stall and `stop`. A stall is a
// silence of `stall_seconds` or more whole seconds since the last output,
// looked at every second and never while `held_back` is set (the session
// itself holds ffmpeg back then, waiting for its player).
boost::asio::awaitable<WatchOutcome> watch_output_stall(ChildExit& exit, FfmpegSession& s,
                                                        const std::atomic<bool>& held_back,
                                                        nk::rt::loopback::Notify& stop, nk::rt::Clock& clock,
                                                        int stall_seconds);

// Kills the child (one that is gone already is no error) and waits for its exit.
boost::asio::awaitable<void> kill_and_wait(nk::rt::Child& child, ChildExit& exit);

}  // namespace app_lib

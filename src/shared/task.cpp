#include "shared/task.hpp"

#include "runtime/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib {

namespace asio = boost::asio;

std::shared_ptr<Task> Task::spawn(asio::any_io_executor strand, asio::awaitable<void> body, std::string what,
                                  LogSite log) {
  std::shared_ptr<Task> t(new Task(strand, std::move(what), std::move(log)));
  asio::co_spawn(strand, std::move(body), asio::bind_cancellation_slot(t->signal_.slot(), [t](std::exception_ptr e) {
                   t->done_.store(true);
                   if (!e) return;
                   std::string why;
                   try {
                     std::rethrow_exception(e);
                   } catch (const boost::system::system_error& ex) {
                     if (ex.code() == asio::error::operation_aborted) return;  // aborted: the ordinary end
                     why = std::string(": ") + ex.what();
                   } catch (const std::exception& ex) {
                     why = std::string(": ") + ex.what();
                   } catch (...) {
                   }
                   nk::rt::log_warn(t->log_.target, t->log_.tag + " " + t->what_ + " failed" + why);
                 }));
  return t;
}

void Task::abort() {
  // The signal belongs to the task's strand; emitting from anywhere else would
  // race with the coroutine installing its next cancellation handler.
  asio::post(ex_, [self = shared_from_this()] {
    if (!self->done_.load()) self->signal_.emit(asio::cancellation_type::terminal);
  });
}

// A channel with room for one message is a lock: sending takes it (waiting,
// in arrival order, while it is held), receiving gives it back.
struct AsyncLock::Impl {
  explicit Impl(asio::any_io_executor ex) : ch(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ch;
};

AsyncLock::AsyncLock(asio::any_io_executor ex) : impl_(std::make_unique<Impl>(std::move(ex))) {}
AsyncLock::~AsyncLock() = default;

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  co_await impl_->ch.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return Guard(this);
}

void AsyncLock::unlock() {
  impl_->ch.try_receive([](boost::system::error_code) {});
}

}  // namespace app_lib

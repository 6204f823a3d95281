#include "lib/dispatch.hpp"

#include "runtime/runtime.hpp"

namespace app_lib {

nk::fw::InvokeHandler invoke_handler() {
  return [](nk::fw::InvocationPtr inv) -> bool {
    const std::string& name = inv->command();
    if (name == "sandbox_runtime") {
      inv->resolve(nullptr);
      return true;
    }
    if (name == "is_store_build") {
      nk::rt::Runtime::global().spawn([inv]() -> boost::asio::awaitable<void> {
        inv->resolve(false);
        co_return;
      }());
      return true;
    }
    return false;
  };
}

}  // namespace app_lib

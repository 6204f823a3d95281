// The application's XDG folders.
#include "platform/dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace {

// Sets (or with none, removes) environment variables for one scope.
class EnvScope {
public:
  // Notes the old value of each variable before changing it, so the destructor can put it back.
  // The last argument of setenv makes it replace a value that is already there.
  explicit EnvScope(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      // The text is copied at once, because the pointer from getenv may not survive the setenv or
      // unsetenv below.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }
  // A variable that was unset is removed again rather than set to an empty string, which a program
  // can tell apart.
  ~EnvScope() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(AppDirs, FromXdgVariables) {
  EnvScope env({{"HOME", "/home/u"},
                {"XDG_DATA_HOME", "/x/data"},
                {"XDG_STATE_HOME", "/x/state"},
                {"XDG_CONFIG_HOME", "/x/config"},
                {"XDG_CACHE_HOME", "/x/cache"}});
  auto d = nk::platform::app_dirs("com.pelutv.app");
  EXPECT_EQ(d.data, "/x/data/com.pelutv.app");
  EXPECT_EQ(d.local_data, "/x/state/com.pelutv.app");
  EXPECT_EQ(d.config, "/x/config/com.pelutv.app");
  EXPECT_EQ(d.cache, "/x/cache/com.pelutv.app");
  // Logs go under the state folder, not the data folder.
  EXPECT_EQ(d.log, "/x/state/com.pelutv.app/logs");
}

TEST(AppDirs, UnsetEmptyOrRelativeVariablesFallBackToHome) {
  EnvScope env({{"HOME", "/home/u"},
                {"XDG_DATA_HOME", std::nullopt},
                {"XDG_STATE_HOME", ""},
                {"XDG_CONFIG_HOME", "relative/config"},
                {"XDG_CACHE_HOME", "./cache"}});
  // The four variables are unusable in different ways: unset, empty, and relative without and with
  // a leading "./".
  auto d = nk::platform::app_dirs("com.pelutv.app");
  EXPECT_EQ(d.data, "/home/u/.local/share/com.pelutv.app");
  EXPECT_EQ(d.local_data, "/home/u/.local/state/com.pelutv.app");
  EXPECT_EQ(d.config, "/home/u/.config/com.pelutv.app");
  EXPECT_EQ(d.cache, "/home/u/.cache/com.pelutv.app");
  EXPECT_EQ(d.log, "/home/u/.local/state/com.pelutv.app/logs");
  EXPECT_NE(d.data, d.local_data) << "local data and logs are kept apart from roaming data";
}

TEST(AppDirs, IdentifierMustBeOneFolderName) {
  // The length 3 keeps the zero byte inside the string. Without it the text would end at "a",
  // which is one plain folder name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../evil", "a/b", std::string("a\0b", 3)}) {
    EXPECT_THROW(nk::platform::app_dirs(bad), std::invalid_argument) << bad;
  }
}

#pragma once
// The modules this build does not have yet. Each is described as the real
// module will be (commands with their parameters and grants, states, argument
// records), with no bodies: their commands decode every argument and then
// answer "OTHER:<module> is not available in this build", so a page sees the
// same decoding texts it will see once the module is there. A module that
// lands takes its description from here into its own face.
#include "shared/module.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_lib {


namespace vod_audio_proxy {
struct VodAudioProxyState {};
Module module();
}  // namespace vod_audio_proxy

}  // namespace app_lib

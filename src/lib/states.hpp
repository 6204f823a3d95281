#pragma once
// The backend states of the modules, as the shell registers them. Modules that
// are not part of this build yet are represented by empty states of the same
// name, so that the registry holds the same eight types in the same order.
#include "framework/framework.hpp"

#ifdef NK_HAVE_AUDIO_PROXY
#include "audio_proxy/audio_proxy.hpp"
#endif

namespace app_lib {

#ifndef NK_HAVE_AUDIO_PROXY
struct AudioProxyState {};
inline std::shared_ptr<AudioProxyState> make_audio_proxy_state() { return std::make_shared<AudioProxyState>(); }
inline void shutdown_transcode_sessions(AudioProxyState&) {}
#endif

// Modules still to come: their states carry nothing yet.
struct WarmupState {};
struct RpcState {};
struct ExternalPlayerState {};
struct PendingUpdateState {};
struct SnifferState {};
struct VodAudioProxyState {};
struct VodProxyState {};

inline void shutdown_remux_sessions(VodAudioProxyState&) {}
// Removes the warm-up staging directory of an earlier run.
void sweep_stale_staging(nk::fw::App& app);

}  // namespace app_lib

#include "lib/close_to_tray.hpp"

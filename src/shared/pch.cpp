// Carries the precompiled header the backend modules share.

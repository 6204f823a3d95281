// The page module of the VOD check: the player and the VOD client in one bundle.
export * from '../../ui/src/lib/player/index';
export * from '../../ui/src/lib/vod/index';

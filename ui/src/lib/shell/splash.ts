// The launch splash.
export function whenSplashDone(): Promise<void> {
  return Promise.resolve();
}

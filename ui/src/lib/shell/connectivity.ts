// The offline notice.
export function initConnectivityBanner(): void {}

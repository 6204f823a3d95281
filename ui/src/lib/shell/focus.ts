// Keyboard and remote focus navigation.
export function startSpatialNavigation(): void {}
export function makeFocusable(_root?: ParentNode): void {}

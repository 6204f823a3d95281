// Interface sounds.
export type UiSoundName = 'nav' | 'select' | 'confirm' | 'launch';
export function initUiSounds(): void {}
export function playUiSound(_name: UiSoundName): void {}

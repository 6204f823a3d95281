/**
 * The settings page's own markup for tests: the document of pages/settings.astro with its
 * islands left as empty placeholders, so that a test binds the page script to the ids the
 * page really has rather than to a copy that can drift from it.
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const SECTIONS: [string, string][] = [
  ['settings-account', 'Account'],
  ['settings-playback', 'Playback & subtitles'],
  ['settings-livetv', 'Live TV'],
  ['settings-display', 'Language & display'],
  ['settings-lists', 'My lists'],
  ['settings-storage', 'Storage'],
  ['settings-help', 'Help & about'],
  ['settings-advanced', 'Advanced'],
];

export function settingsPageMarkup(): string {
  const source = readFileSync(join(process.cwd(), 'src/pages/settings.astro'), 'utf8');
  const template = source
    .replace(/^---[\s\S]*?\n---\n/, '')
    .replace(/<script>[\s\S]*?<\/script>/g, '')
    .replace(/\{sections\.map[^\n]*\}/, SECTIONS.map(([id, text]) => `<a class="settings-nav-link" href="#${id}">${text}</a>`).join(''))
    .replace(/<Layout\b[^>]*>/, '<main id="settings-root">')
    .replace('</Layout>', '</main>')
    // Islands render nothing until they mount; HTML has no self-closing custom elements.
    .replace(/<([A-Z]\w*)\b([^>]*?)\/>/g, '<div data-island="$1"></div>');
  return template;
}

/** Puts the page into the test document. */
export function mountSettingsPage(): void {
  document.body.innerHTML = settingsPageMarkup();
}

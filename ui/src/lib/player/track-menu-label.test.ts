// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { undeterminedTrackLabel } from './controls';
import { labelSubtitleTracks } from './track-labels';

describe('the captions menu name of a track whose file gives no language', () => {
  // An English SRT, a French ASS track, and an ASS track that names itself but has no language.
  const tracks = [
    { trackId: 3, language: 'eng', name: '' },
    { trackId: 4, language: 'fre', name: '' },
    { trackId: 5, language: 'und', name: 'Français (commentaire)' },
  ];
  it.each([
    ['en', ['English', 'French', 'Français (commentaire)']],
    ['fr', ['anglais', 'français', 'Français (commentaire)']],
    ['ar', ['الإنجليزية', 'الفرنسية', 'Français (commentaire)']],
  ])('%s: the menu keeps the language name, and takes the label only where the language is undetermined', (locale, labels) => {
    const labelled = labelSubtitleTracks(tracks, locale);
    expect(labelled.map((t) => t.label)).toEqual(labels);
    // What the menu is handed: the element's track language and the manager's label.
    const shown = labelled.map((t) => undeterminedTrackLabel('Undetermined', { language: t.language, label: t.label }, 'text'));
    expect(shown).toEqual(['', '', 'Français (commentaire)']);
  });

  it.each([
    [{ language: '', label: 'Dialogue' }, 'text', 'Dialogue'],
    [{ language: 'UND', label: ' Dialogue ' }, 'text', 'Dialogue'],
    [{ language: 'und', label: '' }, 'text', ''],
    [{ language: 'und', label: 'Commentary' }, 'audio', ''],
    [{ language: null, label: null }, 'text', ''],
  ])('%j as %s gives %j', (track, type, want) => {
    expect(undeterminedTrackLabel('x', track, type)).toBe(want);
  });
});

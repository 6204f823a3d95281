import { describe, expect, it } from 'vitest';
import { ICONS, iconShapes, svgIcon, tablerPaths, type IconName } from './icons';

describe('icons', () => {
  it('takes every icon from the Tabler files without their bounding box', () => {
    for (const [name, paths] of Object.entries(ICONS)) {
      expect(paths, name).toMatch(/^<(path|circle|rect|line|polyline)\b/);
      expect(paths, name).not.toContain('stroke="none"');
    }
    expect(ICONS.x).toBe('<path d="M18 6l-12 12"/><path d="M6 6l12 12"/>');
  });

  it('wraps paths in a 24×24 stroked, hidden SVG sized to the text', () => {
    const el = new DOMParser().parseFromString(svgIcon(ICONS.check), 'image/svg+xml').documentElement;
    expect(el.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(el.getAttribute('width')).toBe('1em');
    expect(el.getAttribute('stroke')).toBe('currentColor');
    expect(el.getAttribute('stroke-width')).toBe('2');
    expect(el.getAttribute('aria-hidden')).toBe('true');
  });

  it('ignores anything in a file that is not a drawing element', () => {
    expect(tablerPaths('<svg><script>x</script><path d="M1 1"/></svg>')).toBe('<path d="M1 1"/>');
  });

  it('gives each icon as elements that draw what its markup draws', () => {
    for (const name of Object.keys(ICONS) as IconName[]) {
      const built = iconShapes(name)
        .map(({ tag, attrs }) => `<${tag} ${Object.entries(attrs).map(([k, v]) => `${k}="${v}"`).join(' ')}/>`)
        .join('');
      expect(built, name).toBe(ICONS[name]);
    }
  });
});

/**
 * The page script of /person: the person's name, photo, biography and count, and the grids
 * of the person's films and series that the account's package holds. The operator's look-up
 * gives them when it answers; otherwise the name from the address and the catalogue's own
 * cast lists do. Everything from outside is written as text or as an attribute value.
 */
import { getActiveEntry, isPanelEntry, loadCreds } from '../catalogue/index';
import { initI18n, plural, t } from '../i18n/index';
import { logger } from '../shell/index';
import { posterCard } from './poster-card';
import {
  lookupPerson,
  personKinds,
  personTitleCount,
  readPersonParams,
  titlesForIds,
  titlesWithCast,
  type PersonRecord,
  type PersonTitles,
} from './person';
import { loadCatalogue, type Catalogue } from './search-results';
import { $ } from '../base/index';

export interface PersonPageDeps {
  lookup: typeof lookupPerson;
  load: typeof loadCatalogue;
  /** The account to ask the operator with, or null when the active account is not the operator's. */
  account(): Promise<{ user: string; pass: string } | null>;
}

async function operatorAccount(): Promise<{ user: string; pass: string } | null> {
  const entry = await getActiveEntry();
  // Another provider's credentials never go to the operator's service.
  if (!entry || !isPanelEntry(entry)) return null;
  const creds = await loadCreds();
  return creds.user && creds.pass ? { user: creds.user, pass: creds.pass } : null;
}

export const realPersonDeps: PersonPageDeps = { lookup: lookupPerson, load: loadCatalogue, account: operatorAccount };

function writeStatus(key: string | null): void {
  const status = $('person-status');
  if (!status) return;
  status.removeAttribute('data-i18n');
  status.textContent = key ? t(key) : '';
  status.hidden = !key;
}

export class PersonPage {
  readonly params;
  record: PersonRecord | null = null;
  lookupFailed = false;
  titles: PersonTitles = { movies: [], series: [] };
  private disposed = false;

  constructor(
    search: string,
    private readonly deps: PersonPageDeps = realPersonDeps,
  ) {
    this.params = readPersonParams(search);
  }

  private async ask(): Promise<void> {
    try {
      const account = await this.deps.account();
      if (account) this.record = await this.deps.lookup(this.params, account);
    } catch (e) {
      this.lookupFailed = true;
      logger.warn('[nk:person] look-up failed:', e);
    }
  }

  paintHead(): void {
    const name = this.record?.name || this.params.name;
    const nameEl = $('person-name');
    if (nameEl) nameEl.textContent = name || '-';
    if (name) document.title = name;
    const photo = $<HTMLImageElement>('person-photo');
    if (photo) {
      photo.referrerPolicy = 'no-referrer';
      if (this.record?.photo) {
        photo.src = this.record.photo;
        photo.hidden = false;
      } else {
        photo.removeAttribute('src');
        photo.hidden = true;
      }
    }
    const bio = $('person-bio');
    if (bio) {
      bio.textContent = this.record?.biography ?? '';
      bio.hidden = !this.record?.biography;
    }
  }

  paintTitles(catalogue: Catalogue, settled: boolean): void {
    const name = this.record?.name || this.params.name;
    this.titles = this.record ? titlesForIds(this.record, catalogue.vod, catalogue.series) : titlesWithCast(name, catalogue.vod, catalogue.series);
    for (const { kind, key } of personKinds) {
      const rows = this.titles[key];
      const grid = $(`person-${key}`);
      grid?.replaceChildren(...rows.map((r) => posterCard(r, kind)));
      const section = $(`person-${key}-section`);
      if (section) section.hidden = rows.length === 0;
    }
    const n = personTitleCount(this.titles);
    const count = $('person-count');
    if (count) count.textContent = n > 0 || settled ? plural('person.count', n, { n }) : '';
    if (n > 0) writeStatus(null);
    else if (!settled) writeStatus('detail.loading');
    else if (!name) writeStatus('person.error');
    else writeStatus('person.empty');
  }

  async load(): Promise<void> {
    await initI18n().catch(() => {});
    if (this.disposed) return;
    if (!this.params.id && !this.params.name) {
      this.paintHead();
      writeStatus('person.error');
      return;
    }
    this.paintHead();
    let latest: Catalogue | null = null;
    let answered = false;
    // The cached titles show as soon as the look-up has answered; the loaders' answer settles the page.
    const asked = this.ask().then(() => {
      answered = true;
      if (this.disposed) return;
      this.paintHead();
      if (latest) this.paintTitles(latest, false);
    });
    try {
      await this.deps.load((catalogue) => {
        latest = catalogue;
        if (answered && !this.disposed) this.paintTitles(catalogue, false);
      });
    } catch (e) {
      logger.warn('[nk:person] catalogue failed:', e);
      await asked;
      if (!this.disposed) writeStatus('person.loadFailed');
      return;
    }
    await asked;
    if (this.disposed) return;
    this.paintTitles(latest ?? { live: [], vod: [], series: [] }, true);
  }

  dispose(): void {
    this.disposed = true;
  }
}

let current: PersonPage | null = null;

export function startPersonPage(deps?: PersonPageDeps): PersonPage | null {
  current?.dispose();
  current = null;
  if (!$('person-name')) return null;
  const page = new PersonPage(location.search, deps);
  current = page;
  page.load().catch((e) => logger.warn('[nk:person] page failed:', e));
  return page;
}

export function stopPersonPage(): void {
  current?.dispose();
  current = null;
}

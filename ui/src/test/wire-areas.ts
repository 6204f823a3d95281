/**
 * The areas' services as the page layout hands them down (lib/app), for suites that drive a
 * whole flow across areas (a sign-in, a sign-out) on a fresh module graph: call it after the
 * suite's own fresh imports, so that it wires the same module instances.
 *
 * The app loads an area when first asked. A suite that runs a flow under fake timers asks for
 * the areas loaded first (`loaded`), as on a page that already had them, so that the flow's
 * timers do not race a module's first load.
 */
export async function wireAreas(options: { loaded?: boolean } = {}): Promise<void> {
  const app = await import('../lib/app/index');
  app.wireAreas();
  if (options.loaded) await Promise.all([import('../lib/library/index'), import('../lib/guide/index'), import('../lib/catalogue/index')]);
}

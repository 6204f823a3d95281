/**
 * The program's configured name and version, read from the application configuration when
 * the interface is built: every place that names the product or its version takes it from
 * here, so a renamed build needs no edit of the pages.
 */
// Named imports only: the bundler keeps these two fields and leaves the rest of the
// configuration out of the page scripts.
import { productName, version } from '../../../../config/app.json';

export const PRODUCT_NAME: string = productName;
export const APP_VERSION: string = version;

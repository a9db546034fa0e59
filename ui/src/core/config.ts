// The application's fixed configuration, as the page needs it.

import app from "../../../config/app.json";

export const APP_CONFIG = app;

/** Base address of the product's web service (no trailing slash). */
export function webServiceBase(): string {
  return app.webService.baseUrl.replace(/\/+$/, "");
}

/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** HTTPS origin of the device-image host, e.g. https://images.tamrix.example */
  readonly VITE_DEVICE_IMAGE_HOST?: string;
  /** Address of the logo picture shown on the error page */
  readonly VITE_ERROR_LOGO_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

// Shapes of the process's own HTTP API.

/** Free-form JSON object exactly as a device reported it. */
export type JsonObject = { [key: string]: unknown };

/** The inventory record, the same object the list and detail routes return. */
export interface Device {
  id: string;
  model: string;
  app: string;
  gen: number;
  scan_ip: string;
  tamrix_status: JsonObject | null;
  tamrix_setting: JsonObject | null;
  updated_at: string;
  created_at: string;
  provision: string;
  auth_enabled: boolean;
}

/**
 * Every reply: code equals the HTTP status for server answers (200 on
 * success); negative codes are failures found by the client itself.
 */
export interface ApiResult<T = unknown> {
  code: number;
  msg?: string;
  data?: T;
}

/** Values a control command can carry in its query. */
export type ControlParamValue = string | number | boolean | readonly (string | number | boolean)[] | null | undefined;
export type ControlParams = Record<string, ControlParamValue>;

/** The scanner's progress: addresses probed of all it will probe. */
export interface ScanProgress {
  running: boolean;
  probed: number;
  total: number;
}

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

/** The backend's online decision for a device, and since when (RFC 3339). */
export interface DeviceState {
  state: 'online' | 'offline';
  since: string;
  /** Its last answer (RFC 3339); null: never answered. */
  last_seen?: string | null;
  /** false: not asked since the program started; it keeps the state it had at the stop. */
  checked?: boolean;
  /** The operator retired the device: it leaves the counts and the default views. */
  retired?: boolean;
}
/** GET /api/devices/states: every device the history knows, by id. */
export type DeviceStates = Record<string, DeviceState>;

/** GET /api/build: who this build is; report_address false: its report endpoint is a placeholder. */
export interface BuildInfo {
  product: string;
  version: string;
  commit: string;
  build_date: string;
  report_address: boolean;
}

/** GET /api/history/status: what the history does with its file. */
export type HistoryFileState = 'opening' | 'recording' | 'read_only_file' | 'read_only_folder' | 'newer_version' | 'unavailable';
export interface HistoryStatus {
  state: HistoryFileState;
}

/** One recorded change of a device (GET /api/events, GET /api/devices/:id/history). */
export type EventKind =
  | 'discovered'
  | 'offline'
  | 'online'
  | 'address_changed'
  | 'firmware_changed'
  | 'update_available'
  | 'restart_required'
  | 'name_changed'
  | 'retired'
  | 'restored'
  | 'monitoring_stopped'
  | 'monitoring_started'
  | 'muted'
  | 'unmuted'
  | 'command'
  | 'id_conflict';
export interface DeviceEvent {
  id: number;
  time: string;
  device_id: string;
  kind: EventKind;
  details: Record<string, unknown>;
  /** On the site's event list only: the device's name and model. */
  name?: string;
  model?: string;
}
/** "no_data": the program was not running, or the device was not known yet. */
export type AvailabilityState = 'online' | 'offline' | 'no_data';
export interface AvailabilityInterval {
  from: string;
  to: string;
  state: AvailabilityState;
}
export interface DeviceHistory {
  events: DeviceEvent[];
  availability: {
    from: string;
    to: string;
    online_ratio: number;
    intervals: AvailabilityInterval[];
    /** When the history first saw the device (RFC 3339), where it knows. */
    first_seen?: string;
  };
}

/** The operator's own notes on a device (GET /api/annotations), by id. */
export interface DeviceAnnotation {
  retired?: boolean;
  retired_at?: string;
}
export type Annotations = Record<string, DeviceAnnotation>;
/** PUT /api/annotations: how many devices changed, and the ids the program does not know. */
export interface AnnotationsChange {
  changed: number;
  unknown: string[];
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

/** What a control command answers once the device has taken it. */
export interface ControlAnswer {
  result: unknown;
  /** The device's status asked for after the command; null when that query failed. */
  status: Record<string, unknown> | null;
}

/** The scanner's progress: addresses probed of all it will probe. */
/** GET /api/storage: whether the program's changes reach the disk. */
export type StorageProblem = 'folder_not_writable' | 'disk_full' | 'write_failed';
export interface StorageStatus {
  folder: string;
  saving: boolean;
  problem: StorageProblem | null;
  error: string;
  inventory_saving: boolean;
  history_saving: boolean;
  history_queued: number;
}

export interface ScanProgress {
  running: boolean;
  probed: number;
  total: number;
  /** Devices that answered in the running scan, and those not known before. */
  found?: number;
  new?: number;
  stopping?: boolean;
  /** The scan that ended last; null before the first. */
  last?: LastScan | null;
  /** When the timer's next scan is due (epoch ms); null when unknown. */
  nextAt?: number | null;
  /** Each target of the running (or last) scan, by its CIDR or range as written. */
  targets?: { name: string; total: number; probed: number; found: number }[];
}

export interface LastScan {
  finishedAt: number;
  probed: number;
  found: number;
  new: number;
  stopped: boolean;
}

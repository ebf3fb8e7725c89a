// @vitest-environment node
// The API document the program embeds (src/api/openapi.json at the top of
// the repository): a valid OpenAPI 3.1 document by a real validator, every
// schema in it a valid JSON Schema, and every answer the routes can give
// described. The answers themselves are checked against it in the browser
// tests (e2e/api-contract.e2e.mjs).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import SwaggerParser from '@apidevtools/swagger-parser';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { describe, expect, it } from 'vitest';

const documentPath = fileURLToPath(new URL('../../../src/api/openapi.json', import.meta.url));
const load = () => JSON.parse(readFileSync(documentPath, 'utf8'));

type Operation = { responses: Record<string, unknown> };
type Paths = Record<string, Record<string, Operation>>;

describe('the API document', () => {
  it('is a valid OpenAPI 3.1 document', async () => {
    const api = (await SwaggerParser.validate(load())) as { openapi?: string };
    expect(api.openapi).toBe('3.1.0');
  });

  it('holds only valid JSON Schemas (strict), and its refs resolve', () => {
    const doc = load();
    const ajv = new Ajv2020({ strict: true, strictTypes: false });
    addFormats(ajv);
    // OpenAPI's own members around the schemas are not schema keywords.
    ajv.addKeyword('openapi').addKeyword('info').addKeyword('servers').addKeyword('paths').addKeyword('components');
    ajv.addSchema({ ...doc, $id: 'api.json' });
    for (const name of Object.keys(doc.components.schemas))
      expect(() => ajv.compile({ $ref: `api.json#/components/schemas/${name}` }), name).not.toThrow();
  });

  it('describes every route with its success and the refusals every route can meet', () => {
    const paths = load().paths as Paths;
    const routes = Object.entries(paths).flatMap(([path, methods]) =>
      Object.entries(methods).map(([method, op]) => ({ route: `${method.toUpperCase()} ${path}`, op })),
    );
    expect(routes.map((r) => r.route).sort()).toEqual(
      [
        'GET /api/devices',
        'GET /api/devices/scan',
        'GET /api/devices/{id}',
        'GET /api/devices/export',
        'POST /api/devices/report',
        'POST /api/devices/{id}/control',
        'GET /api/devices/{id}/password',
        'GET /api/scan/progress',
        'GET /api/storage',
        'POST /api/scan/stop',
        'GET /api/networks',
        'GET /api/stream',
        'GET /api/devices/{id}/history',
        'GET /api/events',
        'GET /api/devices/states',
        'GET /api/annotations',
        'PUT /api/annotations',
        'GET /api/history/status',
        'GET /api/build',
        'GET /api/backup',
        'GET /api/openapi.json',
        'GET /metrics',
        'GET /api/settings',
        'PUT /api/settings',
        'POST /api/alerts/mute',
        'POST /api/alerts/unmute',
        'POST /api/alerts/channels/{id}/test',
        'GET /api/alerts/deliveries',
      ].sort(),
    );
    for (const { route, op } of routes) {
      for (const status of ['200', '400', '403', '408', '413', '431', '500', '501', '503'])
        expect(Object.keys(op.responses), `${route} ${status}`).toContain(status);
    }
  });

  it('names no reusable answer that no route gives', () => {
    const doc = load();
    const text = JSON.stringify(doc.paths);
    for (const name of Object.keys(doc.components.responses))
      expect(text, name).toContain(`"#/components/responses/${name}"`);
  });
});

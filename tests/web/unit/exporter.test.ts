import { describe, expect, it } from 'vitest';
import { ExportUpload, UploadError, avcCodecCandidates, avcLevelFor } from '../../../studio/web/src/exporter';

describe('H.264 level', () => {
  it.each([
    [1280, 720, 30, 0x1f],
    [1280, 720, 60, 0x20],
    [1920, 1080, 30, 0x28],
    [1920, 1080, 60, 0x2a],
    [2560, 1440, 60, 0x33],
    [3840, 2160, 60, 0x34],
  ])('%ix%i at %i fps needs level 0x%s', (w, h, fps, level) => {
    expect(avcLevelFor(w, h, fps)).toBe(level);
  });
  it('tries High, then Main, then Baseline', () => {
    expect(avcCodecCandidates(1920, 1080, 60)).toEqual(['avc1.64002a', 'avc1.4d002a', 'avc1.42e02a']);
  });
});

describe('sending an export in parts', () => {
  const partsUrl = 'http://127.0.0.1:5000/api/sessions/s/export-parts';

  // The server's side of an upload in memory: parts land at their offsets.
  function fakeServer(answerPut: (n: number) => number = () => 204) {
    const state = { file: [] as number[], requests: [] as Array<{ method: string; url: string; headers: Headers; keepalive: boolean }>, puts: 0 };
    const fetchImpl = (async (url: string, init: RequestInit = {}) => {
      const headers = new Headers(init.headers);
      state.requests.push({ method: init.method ?? 'GET', url, headers, keepalive: !!init.keepalive });
      if (init.method === 'POST' && url === partsUrl) return new Response(JSON.stringify({ uploadId: 'abc' }), { status: 201 });
      if (init.method === 'PUT') {
        const status = answerPut(state.puts++);
        if (status !== 204) return new Response('Server error: disk full', { status });
        const offset = Number(headers.get('X-Part-Offset'));
        (init.body as Uint8Array).forEach((byte, i) => (state.file[offset + i] = byte));
        return new Response(null, { status: 204 });
      }
      if (init.method === 'POST') {
        return Number(headers.get('X-Export-Length')) === state.file.length
          ? new Response(JSON.stringify({ savedPath: '/s/out.mp4' }), { status: 200 })
          : new Response('Conflict', { status: 409 });
      }
      return new Response(null, { status: 204 });
    }) as typeof fetch;
    return { state, fetchImpl };
  }

  it('writes each part at its offset and commits the whole length', async () => {
    const server = fakeServer();
    const upload = await ExportUpload.start(partsUrl, 'a b.mp4', server.fetchImpl);
    expect(server.state.requests[0].headers.get('X-Export-Filename')).toBe('a%20b.mp4');
    await upload.write(new Uint8Array([0, 0, 3, 4]), 0);
    await upload.write(new Uint8Array([5, 6]), 4);
    await upload.write(new Uint8Array([1, 2]), 0);
    expect(server.state.file).toEqual([1, 2, 3, 4, 5, 6]);
    expect(server.state.requests.slice(1).every((r) => r.url === `${partsUrl}/abc`)).toBe(true);
    expect(await upload.commit(6)).toBe('/s/out.mp4');
  });

  it('fails the export on a part the server did not take, and drops the rest on cancel', async () => {
    const server = fakeServer((n) => (n === 1 ? 500 : 204));
    const upload = await ExportUpload.start(partsUrl, 'x.mp4', server.fetchImpl);
    await upload.write(new Uint8Array([1]), 0);
    await expect(upload.write(new Uint8Array([2]), 1)).rejects.toBeInstanceOf(UploadError);
    upload.cancel();
    const last = server.state.requests.at(-1)!;
    expect(last).toMatchObject({ method: 'DELETE', url: `${partsUrl}/abc`, keepalive: true });
  });
});

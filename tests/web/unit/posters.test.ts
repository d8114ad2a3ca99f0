import { describe, expect, it } from 'vitest';
import { PosterBook, posterPixelWidth, posterTimeS, posterUrl, recordingUrl, type PosterState } from '../../../studio/web/src/app/posters';

describe('where and how large the poster is taken', () => {
  it.each([
    // first, end, taken at
    [0, 2, 1],
    [0.5, 10, 1.5],
    [0, 1, 0], // exactly one second long: the first frame
    [0, 0.4, 0],
    [2, 2.9, 2],
  ])('a track from %s s to %s s gives its poster at %s s', (first, end, at) => {
    expect(posterTimeS(first, end)).toBeCloseTo(at, 9);
  });

  it.each([
    // video width, device pixel ratio, poster width
    [1920, 1, 320],
    [1920, 2, 320],
    [1920, 3, 480],
    [1920, 4, 480],
    [1920, 0, 320],
    [160, 2, 160], // never wider than the recording
    [1, 1, 1],
  ])('a %s px wide recording on a screen of density %s gives %s px', (videoWidth, dpr, width) => {
    expect(posterPixelWidth(videoWidth, dpr)).toBe(width);
  });

  it('addresses the session routes with the identifier encoded', () => {
    expect(posterUrl('my session/x')).toBe('/api/sessions/my%20session%2Fx/poster');
    expect(recordingUrl('s-1')).toBe('/api/sessions/s-1/recording.mp4');
  });
});

// A maker whose posters the test finishes one by one.
function controlledMaker() {
  const pending: Array<{ url: string; resolve: (b: Blob) => void; reject: (e: Error) => void }> = [];
  const make = (url: string) => new Promise<Blob>((resolve, reject) => pending.push({ url, resolve, reject }));
  return { make, pending };
}

// A studio server that answers each PUT with `status` and records what it was sent.
function fakeServer(status = 201, body = '') {
  const puts: Array<{ url: string; type: string | null; body: unknown }> = [];
  const fetchImpl = (async (url: string, init?: RequestInit) => {
    puts.push({ url, type: new Headers(init?.headers).get('Content-Type'), body: init?.body });
    return new Response(body, { status });
  }) as unknown as typeof fetch;
  return { fetchImpl, puts };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const webp = () => new Blob(['RIFF....WEBP'], { type: 'image/webp' });

describe('PosterBook', () => {
  it('makes a poster for a session whose picture did not load, stores it and tells the card', async () => {
    const maker = controlledMaker();
    const server = fakeServer(201);
    const book = new PosterBook(maker.make, server.fetchImpl, 2);
    const seen: PosterState[] = [];
    book.subscribe('a', () => seen.push(book.state('a')));
    expect(book.state('a')).toEqual({ kind: 'stored' });
    book.pictureFailed('a');
    expect(book.state('a')).toEqual({ kind: 'making' });
    expect(maker.pending.map((p) => p.url)).toEqual(['/api/sessions/a/recording.mp4']);
    const picture = webp();
    maker.pending[0].resolve(picture);
    await settle();
    expect(server.puts).toEqual([{ url: '/api/sessions/a/poster', type: 'image/webp', body: picture }]);
    expect(seen).toEqual([{ kind: 'making' }, { kind: 'made', version: 1 }]);
  });

  it('makes only a few at a time and the rest as those finish', async () => {
    const maker = controlledMaker();
    const book = new PosterBook(maker.make, fakeServer(201).fetchImpl, 2);
    for (const id of ['a', 'b', 'c', 'd']) book.pictureFailed(id);
    expect(maker.pending.map((p) => p.url)).toEqual(['/api/sessions/a/recording.mp4', '/api/sessions/b/recording.mp4']);
    maker.pending[1].resolve(webp());
    await settle();
    expect(maker.pending.map((p) => p.url).slice(2)).toEqual(['/api/sessions/c/recording.mp4']);
    maker.pending[0].reject(new Error('cannot decode'));
    await settle();
    expect(maker.pending).toHaveLength(4);
    expect(book.state('b').kind).toBe('made');
    expect(book.state('c').kind).toBe('making');
  });

  it('remembers a failure with its reason and never tries that session again', async () => {
    const maker = controlledMaker();
    const book = new PosterBook(maker.make, fakeServer(201).fetchImpl, 2);
    book.pictureFailed('a');
    maker.pending[0].reject(new Error('the recording cannot be read: unsupported format'));
    await settle();
    expect(book.state('a')).toEqual({ kind: 'failed', reason: 'the recording cannot be read: unsupported format' });
    book.pictureFailed('a');
    book.pictureFailed('a');
    expect(maker.pending).toHaveLength(1);
    expect(book.state('a').kind).toBe('failed');
  });

  it.each([
    [409, '', 'made'], // another page stored one meanwhile: that one is shown
    [415, 'Unsupported media type: a poster is a WebP or JPEG picture', 'failed'],
    [500, '', 'failed'],
  ])('a store answered %i leaves the card %s', async (status, body, kind) => {
    const maker = controlledMaker();
    const book = new PosterBook(maker.make, fakeServer(status, body).fetchImpl, 2);
    book.pictureFailed('a');
    maker.pending[0].resolve(webp());
    await settle();
    const state = book.state('a');
    expect(state.kind).toBe(kind);
    if (state.kind === 'failed') expect(state.reason).toContain(body || `HTTP ${status}`);
  });

  it('a poster made that still does not load is not made again', async () => {
    const maker = controlledMaker();
    const book = new PosterBook(maker.make, fakeServer(201).fetchImpl, 2);
    book.pictureFailed('a');
    maker.pending[0].resolve(webp());
    await settle();
    book.pictureFailed('a');
    expect(book.state('a')).toEqual({ kind: 'failed', reason: 'the stored picture cannot be shown' });
    expect(maker.pending).toHaveLength(1);
  });
});

import { describe, expect, it } from 'vitest';
import { PartWriter } from '../../../studio/web/src/gif_exporter';

// A destination that keeps what it is given, and can be held or made to fail.
function destination({ failAt = -1 } = {}) {
  const writes: Array<{ position: number; bytes: number[] }> = [];
  const held: Array<() => void> = [];
  let hold = false;
  return {
    writes,
    held,
    setHold(on: boolean) {
      hold = on;
    },
    async write(data: Uint8Array, position: number) {
      if (hold) await new Promise<void>((resolve) => held.push(resolve));
      if (writes.length === failAt) throw new Error('disk full');
      writes.push({ position, bytes: [...data] });
    },
  };
}

const bytes = (from: number, count: number) => Uint8Array.from({ length: count }, (_, i) => (from + i) & 0xff);

describe('GIF part writer', () => {
  it.each([
    // part size, sizes appended: parts written at their places, the last one short
    [4, [3, 3, 3], [[0, 4], [4, 4], [8, 1]]],
    [4, [10], [[0, 4], [4, 4], [8, 2]]],
    [4, [4, 4], [[0, 4], [4, 4]]],
    [8, [1, 2, 1], [[0, 4]]],
  ])('parts of %i bytes from pieces of %j', async (partBytes, pieces, expected) => {
    const target = destination();
    const writer = new PartWriter(target, () => {}, () => {}, partBytes);
    let next = 0;
    for (const count of pieces) {
      writer.append(bytes(next, count));
      next += count;
    }
    await writer.close();
    expect(target.writes.map((w) => [w.position, w.bytes.length])).toEqual(expected);
    // Laid end to end, the parts are the bytes in order.
    expect(target.writes.flatMap((w) => w.bytes)).toEqual([...bytes(0, next)]);
    expect(writer.length).toBe(next);
  });

  it('says it is busy while a part waits and the next is half full', async () => {
    const target = destination();
    let changes = 0;
    const writer = new PartWriter(target, () => changes++, () => {}, 4);
    target.setHold(true);
    writer.append(bytes(0, 4)); // the first part goes out and waits
    expect(writer.busy).toBe(false);
    writer.append(bytes(4, 3));
    expect(writer.busy).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    target.setHold(false);
    target.held.splice(0).forEach((resolve) => resolve());
    await writer.close();
    expect(writer.busy).toBe(false);
    expect(changes).toBe(2); // once per part written
    expect(target.writes.map((w) => w.position)).toEqual([0, 4]);
  });

  it('reports a failed write once and writes nothing after it', async () => {
    const target = destination({ failAt: 1 });
    const failures: unknown[] = [];
    const writer = new PartWriter(target, () => {}, (error) => failures.push(error), 2);
    writer.append(bytes(0, 7));
    await expect(writer.close()).rejects.toThrow('disk full');
    expect(failures).toHaveLength(1);
    expect(target.writes.map((w) => w.position)).toEqual([0]);
  });
});

import { readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";

// Changes one byte in the middle of `file`, keeping its size and times, as a bad cable, reader or
// disk does; answers its bytes now.
export function changeOneByte(file) {
  const bytes = readFileSync(file);
  bytes[bytes.length >> 1] ^= 0xff;
  const { atime, mtime } = statSync(file);
  writeFileSync(file, bytes);
  utimesSync(file, atime, mtime);
  return bytes;
}

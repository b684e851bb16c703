// Standard Base64 for files kept as text. Conversion goes through the bytes
// in pieces of 32768, so no call is handed one huge argument list.

export const BASE64_CHUNK_BYTES = 32768;

export function base64FromBytes(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let at = 0; at < bytes.length; at += BASE64_CHUNK_BYTES) {
    pieces.push(
      String.fromCharCode(...bytes.subarray(at, at + BASE64_CHUNK_BYTES)),
    );
  }
  return btoa(pieces.join(""));
}

/** The bytes of bare Base64 or of a data URL (everything after the first ","). */
export function bytesFromBase64(text: string): Uint8Array {
  const comma = text.indexOf(",");
  const binary = atob((comma >= 0 ? text.slice(comma + 1) : text).trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

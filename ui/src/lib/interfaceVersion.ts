// The interface's own version: shown until the program reports its version, and the version the
// usage event would carry.
export const kInterfaceVersion = "0.2.2";

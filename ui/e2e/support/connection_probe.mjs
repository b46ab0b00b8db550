// The page asks the program for its version to learn whether the program still answers and
// whether it is still the one that served the page. Routed through these, a journey makes the
// program look gone, or started anew and no longer knowing the page, without stopping it.
export const versionProbe = /\/ipc\/plugin(:|%3A)app(\||%7C)version$/i;

export const programGone = (route) => route.abort("connectionrefused");

export const programStartedAnew = (route) =>
  route.fulfill({ status: 403, contentType: "application/json", body: JSON.stringify({ code: "forbidden" }) });

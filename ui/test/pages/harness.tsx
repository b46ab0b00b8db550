// Shows the page of this folder that the address names ("?page=dialogFocus" for
// dialogFocus.page.tsx); each page renders itself.
const pages = import.meta.glob("./*.page.tsx");
const name = new URLSearchParams(location.search).get("page");
const load = pages[`./${name}.page.tsx`];
if (!load) throw new Error(`no harness page ${name}`);
void load();

// Writes rows into the program's catalogue directly, as earlier copies would have left them, so a
// journey shows the page exactly what the catalogue holds.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { eventually } from "./browser.mjs";

// Runs one statement against the running program's catalogue and answers sqlite3's output,
// rows on lines with "|" between columns.
export function querySql(program, statement) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 30000", join(program.dataDir, "kelvarin.db"), statement], {
    encoding: "utf8",
  }).trim();
}

export function catalogue(program) {
  const sql = (statement) => querySql(program, statement);
  const now = new Date();
  const thisMonth = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
  const insertProject = ({ id, name, status = "active", kind = "video", color = "auto", bytes = 0, files = 0, createdAt, recycledAt = null }) =>
    sql(
      `INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, appearance_color, status,
         total_bytes, total_files, created_at, recycled_at)
       VALUES ('${id}', '${name}', '${thisMonth}-05', '/srv/footage/${id}', 'builtin-video', '视频项目', '${kind}', '${color}',
         '${status}', ${bytes}, ${files}, '${createdAt}', ${recycledAt ? `'${recycledAt}'` : "NULL"})`,
    );
  const ready = () =>
    eventually(() => sql("SELECT count(*) FROM sqlite_master WHERE name = 'projects'"), (n) => n === "1", {
      what: "the catalogue",
    });
  return { sql, insertProject, thisMonth, ready };
}

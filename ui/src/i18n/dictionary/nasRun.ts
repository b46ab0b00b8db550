// What a NAS run says about what it met on the share, on the project's side and in its own
// records (see programTexts.ts for the forms they are recognised by): simplified Chinese,
// traditional Chinese, English, Japanese.
import type { TextRows } from "./rows";

export const nasRunTexts: TextRows = {
  "nas.client.lostHandle": ["NAS 共享 {share} 的客户端丢失了打开的文件（服务器曾停止响应）。已写入的文件会保留，可以继续归档", "NAS 共享 {share} 的用戶端遺失了開啟的檔案（伺服器曾停止回應）。已寫入的檔案會保留，可以繼續歸檔", "The client of the NAS share {share} lost a file it had open (the server stopped answering for a while). The files already written are kept; the archive can be continued.", "NAS 共有 {share} のクライアントが開いていたファイルを失いました（サーバーが一時応答しませんでした）。書き込み済みのファイルは残ります。アーカイブを続行できます"],
  "nas.reason.shareSilentAt": ["NAS 共享 {share} 没有响应，任务在等待它恢复。文件：{file}", "NAS 共享 {share} 沒有回應，任務在等待它恢復。檔案：{file}", "The NAS share {share} is not responding; the task waits for it to come back. File: {file}", "NAS 共有 {share} が応答していません。復帰するまでタスクは待機します。ファイル：{file}"],
  "nas.reason.nameRefused": ["NAS 共享 {share} 拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：{path}", "NAS 共享 {share} 拒絕儲存這個名稱（伺服器的檔名規則，如 Samba 的 veto files），請改名後新建歸檔：{path}", "The NAS share {share} refuses to store this name (a file-name rule of the server, such as Samba's veto files). Rename it, then start a new archive: {path}", "NAS 共有 {share} はこの名前の保存を拒否しました（Samba の veto files などサーバーのファイル名規則）。名前を変えてから新しくアーカイブしてください：{path}"],
  "nas.reason.programExited": ["程序在 NAS 归档进行中退出。已写入的文件会保留，可以继续归档", "程式在 NAS 歸檔進行中結束。已寫入的檔案會保留，可以繼續歸檔", "The program quit while the NAS archive was running. The files already written are kept; the archive can be continued.", "NAS へのアーカイブ中にプログラムが終了しました。書き込み済みのファイルは残ります。アーカイブを続行できます"],
  "nas.reason.planRefused": ["无法建立 NAS 归档计划", "無法建立 NAS 歸檔計畫", "The NAS archive could not be planned", "NAS アーカイブの計画を作成できません"],
  "nas.reason.smbCharacterFolder": ["文件夹“{path}”的名称含有 SMB 共享不能保存的字符“{character}”，请改名", "資料夾「{path}」的名稱含有 SMB 共享不能儲存的字元「{character}」，請改名", "The name of the folder “{path}” holds the character “{character}”, which an SMB share cannot store. Rename it.", "フォルダ「{path}」の名前には SMB 共有に保存できない文字「{character}」が含まれています。名前を変えてください"],
  "nas.reason.smbControlFolder": ["文件夹“{path}”的名称含有控制字符，SMB 共享不能保存，请改名", "資料夾「{path}」的名稱含有控制字元，SMB 共享不能儲存，請改名", "The name of the folder “{path}” holds a control character, which an SMB share cannot store. Rename it.", "フォルダ「{path}」の名前には SMB 共有に保存できない制御文字が含まれています。名前を変えてください"],
  "nas.reason.smbTrailingFolder": ["文件夹“{path}”的名称以空格或句点结尾，SMB 共享不能保存，请改名", "資料夾「{path}」的名稱以空格或句點結尾，SMB 共享不能儲存，請改名", "The name of the folder “{path}” ends in a space or a period, which an SMB share cannot store. Rename it.", "フォルダ「{path}」の名前は空白またはピリオドで終わっているため、SMB 共有に保存できません。名前を変えてください"],
  "nas.reason.timesUnconfirmed": ["已校验，但 NAS 共享在归档期间曾停止响应：当时未完成的写入可能在之后到达并改动文件的修改时间（内容不受影响），修改时间无法确认，可稍后重新校验", "已校驗，但 NAS 共享在歸檔期間曾停止回應：當時未完成的寫入可能在之後到達並改動檔案的修改時間（內容不受影響），修改時間無法確認，可稍後重新校驗", "Verified, but the NAS share stopped answering during the archive: a write still pending then may arrive later and change a file's modification time (not its content). The times could not be confirmed; verify again later.", "検証済みですが、アーカイブ中に NAS 共有が応答を止めました。その時に終わっていなかった書き込みが後から届き、ファイルの更新日時を変える可能性があります（内容は変わりません）。更新日時は確認できませんでした。後で再検証してください"],
  "nas.reverify.interrupted": ["重新校验未能完成，归档仍为上次校验通过的状态", "重新校驗未能完成，歸檔仍為上次校驗通過的狀態", "Verifying the archive again could not finish; the archive stays as last verified", "アーカイブの再検証を完了できませんでした。アーカイブは前回検証に合格した状態のままです"],
  "nas.reverify.cancelled": ["重新校验已取消", "重新校驗已取消", "it was cancelled", "キャンセルされました"],
  "nas.reverify.programExited": ["程序在重新校验进行中退出", "程式在重新校驗進行中結束", "the program quit while it ran", "実行中にプログラムが終了しました"],
  // A failure on the project's side: its folder or the disk that holds it.
  "nas.project.gone": ["项目文件夹 {folder} 已不在原处（所在磁盘已断开或文件夹已移动），找回后可以继续归档", "專案資料夾 {folder} 已不在原處（所在磁碟已中斷連線或資料夾已移動），找回後可以繼續歸檔", "The project folder {folder} is no longer where it was (its disk was disconnected or the folder was moved). Once it is back, the archive can be continued.", "プロジェクトフォルダ {folder} が元の場所にありません（ディスクが外されたかフォルダが移動されました）。戻せばアーカイブを続行できます"],
  "nas.project.diskError": ["项目文件夹 {folder} 所在的磁盘读取出错，可以继续归档", "專案資料夾 {folder} 所在的磁碟讀取出錯，可以繼續歸檔", "The disk holding the project folder {folder} failed a read; the archive can be continued.", "プロジェクトフォルダ {folder} のディスクで読み取りエラーが起きました。アーカイブを続行できます"],
  "nas.project.notReadable": ["项目文件夹 {folder} 不允许读取（没有权限）", "專案資料夾 {folder} 不允許讀取（沒有權限）", "The project folder {folder} may not be read (no permission).", "プロジェクトフォルダ {folder} を読み取れません（権限がありません）"],
  "nas.project.failed": ["项目文件夹 {folder} 上的文件操作失败", "專案資料夾 {folder} 上的檔案操作失敗", "A file operation in the project folder {folder} failed.", "プロジェクトフォルダ {folder} でのファイル操作に失敗しました"],
  // The attempt's records on the share, which are checked and never repaired.
  "nas.record.damaged": ["NAS 共享 {share} 上的提交日志“{record}”有误，已原样保留", "NAS 共享 {share} 上的提交日誌「{record}」有誤，已原樣保留", "The commit record “{record}” on the NAS share {share} is not right; it is kept as found", "NAS 共有 {share} 上のコミット記録「{record}」に問題があります。そのまま残しています"],
  "nas.record.notRegular": ["提交日志不是独立普通文件", "提交日誌不是獨立的一般檔案", "the commit record is not a single regular file", "コミット記録が単独の通常ファイルではありません"],
  "nas.record.emptyOrTooLarge": ["提交日志为空、未写完整或超出大小限制", "提交日誌為空、未寫完整或超出大小限制", "the commit record is empty, incomplete or too large", "コミット記録が空か、書き込みが途中か、大きすぎます"],
  "nas.record.changedWhileRead": ["提交日志在读取期间发生变化", "提交日誌在讀取期間發生變化", "the commit record changed while it was read", "コミット記録が読み取り中に変わりました"],
  "nas.record.malformed": ["提交日志残缺或格式无效", "提交日誌殘缺或格式無效", "the commit record is cut short or not well formed", "コミット記録が欠けているか形式が正しくありません"],
  "nas.record.digestMismatch": ["提交日志版本或内容校验不符", "提交日誌版本或內容校驗不符", "the commit record's version or checksum does not match", "コミット記録のバージョンまたはチェックサムが一致しません"],
  "nas.record.otherAttempt": ["提交日志与当前项目、卷身份或清单不一致", "提交日誌與目前專案、卷身分或清單不一致", "the commit record is not this project's, volume's or manifest's", "コミット記録がこのプロジェクト、ボリューム、マニフェストのものではありません"],
  "nas.record.heldChanged": ["持有的提交日志已被改动", "持有的提交日誌已被改動", "the commit record was changed while the run held it", "実行中に保持していたコミット記録が変更されました"],
  "nas.record.replaced": ["提交日志路径在复核期间被替换", "提交日誌路徑在複核期間被替換", "the commit record was replaced while it was checked", "コミット記録が確認中に置き換えられました"],
  "nas.record.committedWithoutPrepared": ["存在提交记录但缺少匹配的准备记录", "存在提交記錄但缺少相符的準備記錄", "A committed record exists without its prepared record", "コミット済みの記録はありますが、対応する準備記録がありません"],
  "nas.record.badManifest": ["提交清单摘要或文件数无效", "提交清單摘要或檔案數無效", "The manifest's checksum or file count in the record is not valid", "記録内のマニフェストのチェックサムまたはファイル数が無効です"],
  "nas.record.tooLarge": ["提交记录超出大小限制", "提交記錄超出大小限制", "The commit record would be too large", "コミット記録が大きすぎます"],
  "nas.record.needsFolder": ["事务日志需要目录句柄", "交易日誌需要目錄控制代碼", "The records need a folder to be kept in", "記録を置くフォルダが必要です"],
  "nas.record.badBinding": ["提交日志缺少有效项目或卷身份", "提交日誌缺少有效專案或卷身分", "The record lacks a valid project or volume identity", "記録に有効なプロジェクトまたはボリュームの識別情報がありません"],
  // The checks of a plan as a run carries it out.
  "nas.plan.empty": ["归档计划不能为空", "歸檔計畫不能為空", "The archive plan is empty", "アーカイブ計画が空です"],
  "nas.plan.tooLarge": ["归档容量超限", "歸檔容量超限", "The archive is larger than can be counted", "アーカイブの容量が上限を超えています"],
  "nas.plan.reservedOrDuplicate": ["归档计划包含保留路径或重复路径", "歸檔計畫包含保留路徑或重複路徑", "The archive plan holds a reserved or a repeated path", "アーカイブ計画に予約済みまたは重複したパスがあります"],
  "nas.plan.fileAndFolder": ["归档计划中文件路径与目录路径冲突", "歸檔計畫中檔案路徑與目錄路徑衝突", "In the archive plan a file's path is also a folder's", "アーカイブ計画でファイルのパスとフォルダのパスが衝突しています"],
  "nas.plan.timePolicy": ["目标修改时间策略与源时间不符，要求持久化 100ns 向下取整值", "目標修改時間策略與來源時間不符，要求持久化 100ns 向下取整值", "The planned archive time does not follow from the file's own time (it must be cut to 100 ns)", "保存先の更新日時の方針が元の日時と一致しません（100ns 単位の切り捨てが必要です）"],
  "nas.plan.manifestEntry": ["MHL 条目缺失", "MHL 條目缺失", "An entry of the MHL is missing", "MHL のエントリがありません"],
  "nas.plan.timeInvalid": ["源修改时间无效", "來源修改時間無效", "A file's modification time is not valid", "ファイルの更新日時が無効です"],
  "nas.plan.timeOutOfRange": ["源修改时间超出可表示范围", "來源修改時間超出可表示範圍", "A file's modification time is outside what the manifest can show", "ファイルの更新日時がマニフェストで表せる範囲を超えています"],
  "nas.plan.sameFile": ["不同归档路径指向同一个文件，停止提交", "不同歸檔路徑指向同一個檔案，停止提交", "Two archive paths lead to one file; the commit stopped", "異なるアーカイブのパスが同じファイルを指しているため、コミットを止めました"],
};

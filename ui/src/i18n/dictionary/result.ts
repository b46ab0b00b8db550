// Texts of a copy's stored result, told in the user's language (see pages/ingest/resultTexts.ts).
import type { TextRows } from "./rows";

export const resultTexts: TextRows = {
  "result.ejectRefused": ["卡未能弹出，请在系统中手动弹出", "卡未能退出，請在系統中手動退出", "The card could not be ejected. Eject it from the system.", "カードを取り出せませんでした。システムから取り出してください。"],
  "result.notVerified": ["未校验", "未校驗", "Not verified", "未検証"],
  "result.verifyCancelled": ["{mode}中途取消（已校验 {n} 个文件）", "{mode}中途取消（已校驗 {n} 個檔案）", "{mode} cancelled ({n} files verified)", "{mode}を途中でキャンセル（{n} ファイル検証済み）"],
  "result.verifyCancelled.one": ["{mode}中途取消（已校验 {n} 个文件）", "{mode}中途取消（已校驗 {n} 個檔案）", "{mode} cancelled ({n} file verified)", "{mode}を途中でキャンセル（{n} ファイル検証済み）"],
  "result.verifyFull": ["完整校验", "完整校驗", "Full verification", "完全検証"],
  "result.verifyIncomplete": ["{mode}没有覆盖全部文件：{n} 个文件没有拷到这里（已校验 {verified} 个文件）", "{mode}沒有涵蓋全部檔案：{n} 個檔案沒有拷到這裡（已校驗 {verified} 個檔案）", "{mode} incomplete: {n} files never reached this disk ({verified} verified)", "{mode}は未完了：{n} ファイルがこのディスクに届いていません（{verified} ファイル検証済み）"],
  "result.verifyIncomplete.one": ["{mode}没有覆盖全部文件：{n} 个文件没有拷到这里（已校验 {verified} 个文件）", "{mode}沒有涵蓋全部檔案：{n} 個檔案沒有拷到這裡（已校驗 {verified} 個檔案）", "{mode} incomplete: {n} file never reached this disk ({verified} verified)", "{mode}は未完了：{n} ファイルがこのディスクに届いていません（{verified} ファイル検証済み）"],
  "result.verifyGivenUp": ["{mode}没有进行：这份副本已放弃", "{mode}沒有進行：這份副本已放棄", "{mode} not done: this copy was given up", "{mode}は行われていません：このコピーは中止されました"],
  "result.verifyIssues": ["{mode}发现 {n} 个问题（已校验 {verified} 个文件）", "{mode}發現 {n} 個問題（已校驗 {verified} 個檔案）", "{mode} found {n} problems (files checked: {verified})", "{mode}で {n} 件の問題（検証したファイル：{verified}）"],
  "result.verifyIssues.one": ["{mode}发现 {n} 个问题（已校验 {verified} 个文件）", "{mode}發現 {n} 個問題（已校驗 {verified} 個檔案）", "{mode} found {n} problem (files checked: {verified})", "{mode}で {n} 件の問題（検証したファイル：{verified}）"],
  "result.verifyMayBeCached": ["（存储设备不支持不缓存读取，本次可能读到缓存）", "（儲存裝置不支援不快取讀取，本次可能讀到快取）", "(the disk cannot bypass its cache; this check may have read cached data)", "（ディスクがキャッシュを回避できないため、キャッシュを読んだ可能性があります）"],
  "result.verifyReadBackClean": ["{mode}读回的 {n} 个文件没有问题", "{mode}讀回的 {n} 個檔案沒有問題", "{mode} found no problem in the {n} files it read back", "{mode}で読み戻した {n} ファイルに問題はありませんでした"],
  "result.verifyPassed": ["{mode}通过（{n} 个文件）", "{mode}通過（{n} 個檔案）", "{mode} passed ({n} files)", "{mode}に合格（{n} ファイル）"],
  "result.verifyPassed.one": ["{mode}通过（{n} 个文件）", "{mode}通過（{n} 個檔案）", "{mode} passed ({n} file)", "{mode}に合格（{n} ファイル）"],
  "result.verifyQuick": ["快速校验", "快速校驗", "Quick verification", "クイック検証"],
};

// Texts of a copy's stored result, told in the user's language (see pages/ingest/resultTexts.ts).
import type { TextRows } from "./rows";

export const resultTexts: TextRows = {
  "result.ejectCancelled": ["已取消，卡未弹出", "已取消，卡未退出", "Cancelled; the card was not ejected.", "キャンセルしました。カードは取り出していません。"],
  "result.ejectIncomplete": ["有素材或校验文件未完整写入，卡没有自动弹出", "有素材或校驗檔案未完整寫入，卡沒有自動退出", "Some footage or verification files were not completely written, so the card was not ejected.", "素材または検証ファイルの一部が書き込み完了していないため、カードは取り出していません。"],
  "result.ejectNoVerify": ["没有开校验，卡没有自动弹出——请自己确认素材没问题再拔卡", "沒有開校驗，卡沒有自動退出——請自行確認素材無誤再拔卡", "Verification was off, so the card was not ejected. Check the footage yourself before removing the card.", "検証がオフのため、カードは取り出していません。素材を確認してから抜いてください。"],
  "result.ejectRefused": ["卡未能弹出，请在系统中手动弹出", "卡未能退出，請在系統中手動退出", "The card could not be ejected. Eject it from the system.", "カードを取り出せませんでした。システムから取り出してください。"],
  "result.ejectStorageChanged": ["检测到换盘，卡未自动弹出", "偵測到換碟，卡未自動退出", "A disk changed during the copy, so the card was not ejected.", "コピー中にディスクが入れ替わったため、カードは取り出していません。"],
  "result.ejectVerifyFailed": ["校验没有全部通过，卡没有自动弹出，素材还在卡上", "校驗沒有全部通過，卡沒有自動退出，素材還在卡上", "Verification did not fully pass, so the card was not ejected; the footage is still on it.", "検証がすべては成功しなかったため、カードは取り出していません。素材はカードに残っています。"],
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
  "result.verifyPassed": ["{mode}通过（{n} 个文件）", "{mode}通過（{n} 個檔案）", "{mode} passed ({n} files)", "{mode}に合格（{n} ファイル）"],
  "result.verifyPassed.one": ["{mode}通过（{n} 个文件）", "{mode}通過（{n} 個檔案）", "{mode} passed ({n} file)", "{mode}に合格（{n} ファイル）"],
  "result.verifyQuick": ["快速校验", "快速校驗", "Quick verification", "クイック検証"],
};

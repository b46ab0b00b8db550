// The back end's Chinese that no page needs to tell, by kind (the README names the kinds). The
// checks in backEndTexts.test.ts and backEndTestSentences.test.ts fail on any other sentence
// without a form. No sentence of the main roads (a card copy and its recovery, a file copy, an
// import, the archives, the projects) belongs here, however rarely a user meets it: a record
// found damaged is told as any other refusal is.

type Listed = { file: string; why: string };

// Files whose Chinese is not a sentence of the program's for a page.
export const kNotMessageFiles: Listed[] = [
  { file: "core/report/report_locale.cpp", why: "a report's own words, written in the report's language by the back end" },
  { file: "tasks/notification/notification_content.cpp", why: "desktop notifications, written in the user's language by the back end" },
  { file: "start_refusal_texts.cpp", why: "a refused start's dialog, written in the user's language by the back end" },
  { file: "shell/bridge/spent_launch_page.cpp", why: "a spent launch address's page, written in the browser's language by the back end" },
  { file: "store/presets/builtin_presets.cpp", why: "the built-in presets' folder names, the user's project tree" },
  { file: "core/media/asset_classification.cpp", why: "words the program recognises in the names of a user's folders" },
  { file: "core/media/asset_routing.cpp", why: "the asset folders' names in the project tree, one per project language" },
  { file: "core/report/card_copy_report.cpp", why: "a card copy's report file, kept as it was written" },
  { file: "core/report/report_html.cpp", why: "a report file's own words, written in the report's language" },
  { file: "core/mhl/mhl_creator.hpp", why: "the tool's name an MHL file records" },
  { file: "shell/app_config.cpp", why: "the product's name" },
  { file: "store/projects/video_photo_route.cpp", why: "the asset folders' names in the project tree" },
  { file: "tasks/project/project_creation_routing.cpp", why: "the project tree's folder names, one per project language" },
  { file: "core/nas/records/network_plan.hpp", why: "the archive report folder's name in the project tree" },
  { file: "commands/task/task_test_seam.cpp", why: "a test seam's sample project" },
  { file: "store/disproved_copies/disproved_copies_table.cpp", why: "the form of a failure an earlier build stored, matched by the catalogue's SQL" },
];

// Files whose sentences are all record checks a user essentially never meets.
export const kInternalFiles: Listed[] = [
  { file: "store/notification/activation_mailbox.cpp", why: "the record of notification clicks kept for the page" },
  { file: "store/notification/notification_dispatch_ledger.cpp", why: "the record of notifications sent" },
  { file: "store/notification/notification_outbox.cpp", why: "the record of notifications to send" },
];

// Sentences of the program's that stay in its own language, by kind.
export const kInternalTexts: { kind: string; texts: string[] }[] = [
  {
    kind: "A name of a macOS file kind the checks of small files say, kept out of the page, which says no macOS word.",
    texts: ["macOS AppleDouble 元数据"],
  },
  {
    kind: "Steps of checking a file put on a share, named before what stopped them: the page tells the file and what went wrong, without the step (programTexts.ts, kCheckSteps).",
    texts: ["持有句柄 metadata", "重开句柄 metadata"],
  },
  {
    kind: "The machine's own set-up, met by whoever installs or tests the program: test seams, build-time modules, desktop services missing, an earlier build's data brought over.",
    texts: [
      " — 凯林回收 — ",
      "文件传输",
      "卷剩余容量超出 u64 范围",
      "系统工具必须以绝对路径调用",
      "systemd-inhibit 的防休眠锁未在 logind 中出现",
      "systemd-inhibit 立即退出，未持有防休眠锁",
      "模块 {} 未编入本程序",
      "无法为模块 {} 创建内存文件",
      "无法加载模块 {}: {}",
      "未知原因",
      "模块中没有 {}",
      "文件系统类型覆盖项格式应为 类型=/绝对路径：{}",
      "资料库缺少可读取的本机路径",
      "资料库缺少可写入的本机路径",
      "旧数据库无法打开:{}",
      "数据目录路径不是有效的 UTF-8 文本：{}",
      "旧版 single-instance 套接字路径过长：",
      "遍历旧 WebView 数据失败({}):{}",
      "无法读取通知语言",
    ],
  },
  {
    kind: "The desktop window's own words outside the page (its menu, a dialog's fallback title, what it logs): the page's language does not reach them yet.",
    texts: [
      "窗口模块与本程序不是同一次构建",
      "Kelvarin: 窗口模块无法加载，以无窗口模式运行: %s\\n",
      "菜单",
      "退出凯林",
      "拖入的项目不是本地文件，已忽略: {}",
      "拖入的文件位于其他主机 {}，已忽略",
      "拖入的文件路径不是有效的 UTF-8，已忽略",
      "对话框需要在主线程之外等待用户的选择",
      "选择文件夹",
      "选择文件",
      "保存文件",
      "选择",
      "打开",
      "取消",
      "保存",
      "确定",
      "无法打开显示器，以无窗口模式运行",
      "主窗口页面已加载: {}",
      "主窗口页面加载失败: {}: {}",
      "主窗口的网页进程已结束 (原因 {})",
      "没有可用的显示器，无法打开主窗口",
      "上次的窗口位置不在任何显示器上，由系统放置窗口",
      "没有可用的指针设备，无法拖动窗口",
    ],
  },
];

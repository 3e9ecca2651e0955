// Launcher texts in Simplified Chinese, Traditional Chinese (Taiwan phrasing) and
// English, the language choice, and the lookup that launcher.js uses.
// Runs before launcher.js and needs nothing from the page bridge, so it also
// loads in a bare script context (the zh-TW generator evaluates it that way).
//
// Edit zh-CN and en here by hand. The zh-TW block is written by
// tools/gen-zh-tw from zh-CN (OpenCC s2twp); run the generator after any
// zh-CN change instead of editing it.
(function (global) {
  'use strict';

  const STORAGE_KEY = 'bv_launcher_lang';
  // Primary subtags of the main application's languages; a supported language
  // without a launcher dictionary falls back to English.
  const PRODUCT_LANGS = ['zh', 'en', 'ja', 'ko', 'es', 'pt', 'fr'];
  const TRADITIONAL_SUBTAGS = ['tw', 'hk', 'mo', 'hant'];

  // The cloud workspace host (cloud.brevaro.studio) is written into the texts
  // themselves; it is not a slot.
  const zhCN = {
    "app.tagline": "AI 短剧自动化生产工作台",
    "step.backend.label": "后端服务 (Hono · :5679)",
    "step.backend.starting": "正在启动…",
    "step.backend.ready": "已就绪",
    "step.backend.restarting": "正在重启…",
    "step.configs.label": "AI 服务配置",
    "step.configs.checking": "检查中…",
    "step.configs.waiting": "等待后端…",
    "step.configs.cloud": "云端模式",
    "step.configs.configured": "已配置",
    "step.configs.unconfigured": "未配置（首次启动需配置）",
    "step.configs.checkUpdate": "检查更新…",
    "step.configs.checkBetaUpdate": "检查 Beta 更新…",
    "btn.logs": "查看日志",
    "btn.folder": "打开源码目录",
    "btn.backups": "📂 备份",
    "btn.backups.title": "DB 自动备份目录（每次启动 snapshot 一份，保留最近 7 份）",
    "btn.restart": "重启后端",
    "btn.checkUpdate": "检查更新",
    "btn.cloudMode": "☁️ 云账号模式",
    "btn.cloudMode.title": "切换到 cloud.brevaro.studio 云账号工作台（跨设备同步、多人协作）",
    "beta.label": "Beta 通道",
    "beta.title": "Beta 通道接收预发布版（latest-beta.json）；关闭则走稳定通道",
    "lang.toggle": "English",
    "lang.toggle.title": "Switch launcher language / 切换启动器语言",
    "logs.title": "日志（最近 200 条）",
    "logs.close": "关闭",
    "error.title": "启动失败",
    "error.retry": "重试",
    "error.logs": "查看日志",
    "error.enterAnyway": "暂时进入应用",
    "error.timeout": "启动超时（>{s}s）。\n\n",
    "error.exited": "后端进程已停止（{why}）。\n\n",
    "error.backendTail": "📋 后端真实错误（自动捕获）：\n\n",
    "error.tips": "常见原因：\n  • 后端依赖未装 → bash scripts/setup.sh\n  • 前端未预构建 → 同上\n  • 端口 5679 被占用 → lsof -ti :5679 | xargs kill -9\n  • DB 迁移失败 → 已自动备份至 ~/.local/share/{bundle}/data/backups/\n\n点击「查看日志」查看完整滚动日志。",
    "error.restartFailed": "重启失败：{e}",
    "wizard.title": "首次使用",
    "wizard.tagline": "分别配置 4 类 AI 服务（任一可空，稍后到设置页补）",
    "wizard.text": "文本",
    "wizard.text.sub": "OpenAI · 剧本拆解 / 5 个 AI Agent",
    "wizard.image": "图像",
    "wizard.image.sub": "Gemini 3 · 角色立绘 / 分镜首尾帧",
    "wizard.video": "视频",
    "wizard.video.sub": "豆包 Seedance · 图生视频",
    "wizard.video.placeholder": "火山方舟 API Key",
    "wizard.audio": "音频",
    "wizard.audio.sub": "MiniMax · TTS 配音",
    "wizard.signup": "注册",
    "wizard.tutorial": "教程",
    "wizard.apply": "应用并启动",
    "wizard.skip": "全部跳过",
    "wizard.skipConfirm": "跳过后没有任何 AI Key，应用启动后需手动到设置页配置。继续？",
    "wizard.needOneKey": "请至少填一个 API Key。\n如果你想稍后再配置，点「全部跳过」。",
    "wizard.applying": "应用中… ({i}/{n})",
    "wizard.writing": "正在写入后端…",
    "wizard.allDone": "\n\n全部完成 ✓ 正在进入应用…",
    "wizard.allFailed": "\n\n全部失败。检查 API Key 是否正确，或后端日志。",
    "wizard.partial": "\n\n部分成功 ({ok}/{n})。可继续重试失败项，或直接进入应用。",
    "wizard.retryFailed": "重试失败项",
    "update.found": "发现新版本 v{v}（5 秒后开始下载…按 ESC 跳过本次）",
    "update.skipped": "已跳过本次启动更新，可稍后在应用内升级",
    "update.downloading": "正在下载更新 v{v} … {pct}%",
    "update.installing": "更新已下载，正在安装并重启…",
    "update.installedManual": "更新已安装完成。\n\n请手动退出并重新打开「Glimmora」以使用新版本。",
    "update.failed": "自动更新失败：{e}\n\n请检查网络后重启重试，或到 GitHub Releases 手动下载最新版安装。",
    "update.noPlugin": "updater 插件未初始化",
    "update.latest": "当前已是最新版本",
    "update.confirm": "发现新版本 {v}\n\n{body}\n\n现在下载并安装？",
    "update.noNotes": "无变更说明",
    "update.downloaded": "更新已下载，应用即将重启",
    "update.checkFailed": "检查更新失败：{e}",
    "cloud.title": "云账号模式",
    "cloud.tagline": "登录 <strong>cloud.brevaro.studio</strong> 上的账号，数据走云端 Postgres，跨设备同步",
    "cloud.sync": "跨设备同步",
    "cloud.sync.desc": "同一账号在 Mac / Web / 其他 Mac 之间无缝切换，所有剧本/分镜/素材全部走云端。",
    "cloud.collab": "多人协作",
    "cloud.collab.desc": "同一项目可以邀请协作者，不再受单机限制。",
    "cloud.local": "本地工作台仍保留",
    "cloud.local.desc": "云模式只是把 API 切到 cloud.brevaro.studio — 本地 SQLite 数据完整保留，随时切回。",
    "cloud.go": "切换到云账号模式 →",
    "cloud.cancel": "返回本地工作台",
    "cloud.foot": "未注册？点击「切换」后在浏览器内完成注册即可。",
    "cloud.switching": "切换至云账号模式",
    "cloud.opening": "正在打开 <strong>cloud.brevaro.studio</strong> …",
    "cloud.escHint": "按 <kbd style=\"background:var(--panel-2); border:1px solid var(--border); padding:2px 6px; border-radius:4px;\">ESC</kbd> 取消并回到本地工作台",
  };

  const en = {
    "app.tagline": "AI short-drama production studio",
    "step.backend.label": "Backend service (Hono · :5679)",
    "step.backend.starting": "Starting…",
    "step.backend.ready": "Ready",
    "step.backend.restarting": "Restarting…",
    "step.configs.label": "AI service configuration",
    "step.configs.checking": "Checking…",
    "step.configs.waiting": "Waiting for backend…",
    "step.configs.cloud": "Cloud mode",
    "step.configs.configured": "Configured",
    "step.configs.unconfigured": "Not configured (required on first launch)",
    "step.configs.checkUpdate": "Checking for updates…",
    "step.configs.checkBetaUpdate": "Checking for beta updates…",
    "btn.logs": "View logs",
    "btn.folder": "Open source folder",
    "btn.backups": "📂 Backups",
    "btn.backups.title": "Automatic DB backups (one snapshot per launch, last 7 kept)",
    "btn.restart": "Restart backend",
    "btn.checkUpdate": "Check for updates",
    "btn.cloudMode": "☁️ Cloud account",
    "btn.cloudMode.title": "Switch to the cloud.brevaro.studio cloud workspace (cross-device sync, collaboration)",
    "beta.label": "Beta channel",
    "beta.title": "Beta channel receives pre-releases (latest-beta.json); off = stable channel",
    "lang.toggle": "中文",
    "lang.toggle.title": "Switch launcher language / 切换启动器语言",
    "logs.title": "Logs (last 200 lines)",
    "logs.close": "Close",
    "error.title": "Startup failed",
    "error.retry": "Retry",
    "error.logs": "View logs",
    "error.enterAnyway": "Enter app anyway",
    "error.timeout": "Startup timed out (>{s}s).\n\n",
    "error.exited": "The backend stopped ({why}).\n\n",
    "error.backendTail": "📋 Backend error (auto-captured):\n\n",
    "error.tips": "Common causes:\n  • Backend deps missing → bash scripts/setup.sh\n  • Frontend not prebuilt → same as above\n  • Port 5679 in use → lsof -ti :5679 | xargs kill -9\n  • DB migration failed → auto-backup at ~/.local/share/{bundle}/data/backups/\n\nClick \"View logs\" for the full log.",
    "error.restartFailed": "Restart failed: {e}",
    "wizard.title": "First-time setup",
    "wizard.tagline": "Configure the 4 AI services (any can be left empty and set later in Settings)",
    "wizard.text": "Text",
    "wizard.text.sub": "OpenAI · script breakdown / 5 AI agents",
    "wizard.image": "Image",
    "wizard.image.sub": "Gemini 3 · character art / storyboard frames",
    "wizard.video": "Video",
    "wizard.video.sub": "Doubao Seedance · image-to-video",
    "wizard.video.placeholder": "Volcengine Ark API Key",
    "wizard.audio": "Audio",
    "wizard.audio.sub": "MiniMax · TTS voice-over",
    "wizard.signup": "Sign up",
    "wizard.tutorial": "Guide",
    "wizard.apply": "Apply & launch",
    "wizard.skip": "Skip all",
    "wizard.skipConfirm": "Without any AI key you will need to configure services in Settings after launch. Continue?",
    "wizard.needOneKey": "Enter at least one API key.\nTo configure later, click \"Skip all\".",
    "wizard.applying": "Applying… ({i}/{n})",
    "wizard.writing": "Writing to backend…",
    "wizard.allDone": "\n\nAll done ✓ Entering the app…",
    "wizard.allFailed": "\n\nAll failed. Check the API keys or the backend logs.",
    "wizard.partial": "\n\nPartially succeeded ({ok}/{n}). Retry the failed ones or enter the app.",
    "wizard.retryFailed": "Retry failed",
    "update.found": "New version v{v} found (download starts in 5s… press ESC to skip this time)",
    "update.skipped": "Skipped this startup update; you can upgrade later inside the app",
    "update.downloading": "Downloading update v{v} … {pct}%",
    "update.installing": "Update downloaded, installing and restarting…",
    "update.installedManual": "Update installed.\n\nPlease quit and reopen \"Glimmora\" to use the new version.",
    "update.failed": "Auto-update failed: {e}\n\nCheck your network and restart, or download the latest release from GitHub Releases.",
    "update.noPlugin": "Updater plugin not initialized",
    "update.latest": "You are on the latest version",
    "update.confirm": "New version {v} found\n\n{body}\n\nDownload and install now?",
    "update.noNotes": "No release notes",
    "update.downloaded": "Update downloaded, the app will restart",
    "update.checkFailed": "Update check failed: {e}",
    "cloud.title": "Cloud account mode",
    "cloud.tagline": "Sign in with your <strong>cloud.brevaro.studio</strong> account; data lives in cloud Postgres and syncs across devices",
    "cloud.sync": "Cross-device sync",
    "cloud.sync.desc": "Switch seamlessly between Mac / Web / other Macs with the same account; all scripts, storyboards and assets live in the cloud.",
    "cloud.collab": "Collaboration",
    "cloud.collab.desc": "Invite collaborators to the same project, no longer limited to one machine.",
    "cloud.local": "Local workspace stays",
    "cloud.local.desc": "Cloud mode only points the API at cloud.brevaro.studio — your local SQLite data is kept intact and you can switch back anytime.",
    "cloud.go": "Switch to cloud account mode →",
    "cloud.cancel": "Back to local workspace",
    "cloud.foot": "No account yet? Click \"Switch\" and sign up in the browser.",
    "cloud.switching": "Switching to cloud account mode",
    "cloud.opening": "Opening <strong>cloud.brevaro.studio</strong> …",
    "cloud.escHint": "Press <kbd style=\"background:var(--panel-2); border:1px solid var(--border); padding:2px 6px; border-radius:4px;\">ESC</kbd> to cancel and return to the local workspace",
  };

  // BEGIN GENERATED zh-TW (tools/gen-zh-tw; do not edit by hand)
  const zhTW = {
    "app.tagline": "AI 短劇自動化生產工作臺",
    "step.backend.label": "後端服務 (Hono · :5679)",
    "step.backend.starting": "正在啟動…",
    "step.backend.ready": "已就緒",
    "step.backend.restarting": "正在重啟…",
    "step.configs.label": "AI 服務配置",
    "step.configs.checking": "檢查中…",
    "step.configs.waiting": "等待後端…",
    "step.configs.cloud": "雲端模式",
    "step.configs.configured": "已配置",
    "step.configs.unconfigured": "未配置（首次啟動需配置）",
    "step.configs.checkUpdate": "檢查更新…",
    "step.configs.checkBetaUpdate": "檢查 Beta 更新…",
    "btn.logs": "檢視日誌",
    "btn.folder": "開啟原始碼目錄",
    "btn.backups": "📂 備份",
    "btn.backups.title": "DB 自動備份目錄（每次啟動 snapshot 一份，保留最近 7 份）",
    "btn.restart": "重啟後端",
    "btn.checkUpdate": "檢查更新",
    "btn.cloudMode": "☁️ 雲賬號模式",
    "btn.cloudMode.title": "切換到 cloud.brevaro.studio 雲賬號工作臺（跨裝置同步、多人協作）",
    "beta.label": "Beta 通道",
    "beta.title": "Beta 通道接收預釋出版（latest-beta.json）；關閉則走穩定通道",
    "lang.toggle": "English",
    "lang.toggle.title": "Switch launcher language / 切換啟動器語言",
    "logs.title": "日誌（最近 200 條）",
    "logs.close": "關閉",
    "error.title": "啟動失敗",
    "error.retry": "重試",
    "error.logs": "檢視日誌",
    "error.enterAnyway": "暫時進入應用",
    "error.timeout": "啟動超時（>{s}s）。\n\n",
    "error.exited": "後端程序已停止（{why}）。\n\n",
    "error.backendTail": "📋 後端真實錯誤（自動捕獲）：\n\n",
    "error.tips": "常見原因：\n  • 後端依賴未裝 → bash scripts/setup.sh\n  • 前端未預構建 → 同上\n  • 埠 5679 被佔用 → lsof -ti :5679 | xargs kill -9\n  • DB 遷移失敗 → 已自動備份至 ~/.local/share/{bundle}/data/backups/\n\n點選「檢視日誌」檢視完整滾動日誌。",
    "error.restartFailed": "重啟失敗：{e}",
    "wizard.title": "首次使用",
    "wizard.tagline": "分別配置 4 類 AI 服務（任一可空，稍後到設定頁補）",
    "wizard.text": "文本",
    "wizard.text.sub": "OpenAI · 劇本拆解 / 5 個 AI Agent",
    "wizard.image": "影像",
    "wizard.image.sub": "Gemini 3 · 角色立繪 / 分鏡首尾幀",
    "wizard.video": "影片",
    "wizard.video.sub": "豆包 Seedance · 圖生影片",
    "wizard.video.placeholder": "火山方舟 API Key",
    "wizard.audio": "音訊",
    "wizard.audio.sub": "MiniMax · TTS 配音",
    "wizard.signup": "註冊",
    "wizard.tutorial": "教程",
    "wizard.apply": "應用並啟動",
    "wizard.skip": "全部跳過",
    "wizard.skipConfirm": "跳過後沒有任何 AI Key，應用啟動後需手動到設定頁配置。繼續？",
    "wizard.needOneKey": "請至少填一個 API Key。\n如果你想稍後再配置，點「全部跳過」。",
    "wizard.applying": "應用中… ({i}/{n})",
    "wizard.writing": "正在寫入後端…",
    "wizard.allDone": "\n\n全部完成 ✓ 正在進入應用…",
    "wizard.allFailed": "\n\n全部失敗。檢查 API Key 是否正確，或後端日誌。",
    "wizard.partial": "\n\n部分成功 ({ok}/{n})。可繼續重試失敗項，或直接進入應用。",
    "wizard.retryFailed": "重試失敗項",
    "update.found": "發現新版本 v{v}（5 秒後開始下載…按 ESC 跳過本次）",
    "update.skipped": "已跳過本次啟動更新，可稍後在應用內升級",
    "update.downloading": "正在下載更新 v{v} … {pct}%",
    "update.installing": "更新已下載，正在安裝並重啟…",
    "update.installedManual": "更新已安裝完成。\n\n請手動退出並重新開啟「Glimmora」以使用新版本。",
    "update.failed": "自動更新失敗：{e}\n\n請檢查網路後重啟重試，或到 GitHub Releases 手動下載最新版安裝。",
    "update.noPlugin": "updater 外掛未初始化",
    "update.latest": "當前已是最新版本",
    "update.confirm": "發現新版本 {v}\n\n{body}\n\n現在下載並安裝？",
    "update.noNotes": "無變更說明",
    "update.downloaded": "更新已下載，應用即將重啟",
    "update.checkFailed": "檢查更新失敗：{e}",
    "cloud.title": "雲賬號模式",
    "cloud.tagline": "登入 <strong>cloud.brevaro.studio</strong> 上的賬號，資料走雲端 Postgres，跨裝置同步",
    "cloud.sync": "跨裝置同步",
    "cloud.sync.desc": "同一賬號在 Mac / Web / 其他 Mac 之間無縫切換，所有劇本/分鏡/素材全部走雲端。",
    "cloud.collab": "多人協作",
    "cloud.collab.desc": "同一專案可以邀請協作者，不再受單機限制。",
    "cloud.local": "本地工作臺仍保留",
    "cloud.local.desc": "雲模式只是把 API 切到 cloud.brevaro.studio — 本地 SQLite 資料完整保留，隨時切回。",
    "cloud.go": "切換到雲賬號模式 →",
    "cloud.cancel": "返回本地工作臺",
    "cloud.foot": "未註冊？點選「切換」後在瀏覽器內完成註冊即可。",
    "cloud.switching": "切換至雲賬號模式",
    "cloud.opening": "正在開啟 <strong>cloud.brevaro.studio</strong> …",
    "cloud.escHint": "按 <kbd style=\"background:var(--panel-2); border:1px solid var(--border); padding:2px 6px; border-radius:4px;\">ESC</kbd> 取消並回到本地工作臺",
  };
  // END GENERATED zh-TW

  const dicts = { 'zh-CN': zhCN, 'zh-TW': zhTW, en: en };

  function hasOwn(obj, key) {
    return obj != null && Object.prototype.hasOwnProperty.call(obj, key);
  }

  function isDictName(name) {
    return typeof name === 'string' && hasOwn(dicts, name);
  }

  function subtags(tag) {
    return String(tag == null ? '' : tag).trim().toLowerCase().split(/[-_]/);
  }

  function family(tag) {
    const parts = subtags(tag);
    const primary = parts[0];
    if (!primary) return null;
    if (primary === 'zh') {
      return parts.slice(1).some((p) => TRADITIONAL_SUBTAGS.includes(p)) ? 'zh-TW' : 'zh-CN';
    }
    if (PRODUCT_LANGS.includes(primary)) return 'en';
    return null;
  }

  function fromPrefs(prefs) {
    const list = Array.isArray(prefs) ? prefs : prefs == null ? [] : [prefs];
    for (const tag of list) {
      const name = family(tag);
      if (name) return name;
    }
    return 'en';
  }

  // Throws when the browser's preferences cannot be read; callers decide the fallback.
  function systemPrefs() {
    const nav = global.navigator;
    const langs = nav.languages;
    if (langs && langs.length > 0) return Array.from(langs);
    return [nav.language];
  }

  function readStoredLang() {
    try {
      const stored = global.localStorage.getItem(STORAGE_KEY);
      return isDictName(stored) ? stored : null;
    } catch (_) {
      return null;
    }
  }

  function chooseInitialLang() {
    const stored = readStoredLang();
    if (stored) return stored;
    try {
      return fromPrefs(systemPrefs());
    } catch (_) {
      return 'zh-CN';
    }
  }

  let current = chooseInitialLang();

  function L(key, vars) {
    let text;
    if (hasOwn(dicts[current], key)) text = dicts[current][key];
    else if (hasOwn(zhCN, key)) text = zhCN[key];
    else text = String(key);
    if (vars == null) return text;
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (slot, name) =>
      hasOwn(vars, name) ? String(vars[name]) : slot);
  }

  function applyLauncherI18n() {
    const doc = global.document;
    doc.documentElement.setAttribute('lang', current);
    doc.querySelectorAll('[data-i18n]').forEach((el) => {
      el.textContent = L(el.getAttribute('data-i18n'));
    });
    doc.querySelectorAll('[data-i18n-html]').forEach((el) => {
      el.innerHTML = L(el.getAttribute('data-i18n-html'));
    });
    doc.querySelectorAll('[data-i18n-title]').forEach((el) => {
      el.title = L(el.getAttribute('data-i18n-title'));
    });
    doc.querySelectorAll('[data-i18n-placeholder]').forEach((el) => {
      el.placeholder = L(el.getAttribute('data-i18n-placeholder'));
    });
  }

  // Does not re-apply the texts: the caller reloads the page so that static
  // texts, run-time texts and the native menu change together.
  function setLauncherLang(lang) {
    const name = isDictName(lang) ? lang : 'zh-CN';
    try {
      global.localStorage.setItem(STORAGE_KEY, name);
    } catch (_) {
      // Without storage the choice lasts only for this page.
    }
    current = name;
    return name;
  }

  function chineseVariant() {
    try {
      const zh = systemPrefs().find((tag) => subtags(tag)[0] === 'zh');
      return zh ? family(zh) : 'zh-CN';
    } catch (_) {
      return 'zh-CN';
    }
  }

  function toggleLang() {
    return setLauncherLang(current === 'en' ? chineseVariant() : 'en');
  }

  const api = {
    L: L,
    applyLauncherI18n: applyLauncherI18n,
    setLauncherLang: setLauncherLang,
    toggleLang: toggleLang,
    family: family,
    fromPrefs: fromPrefs,
    dicts: dicts,
  };
  Object.defineProperty(api, 'lang', { get: () => current, enumerable: true });
  global.LauncherI18n = Object.freeze(api);
})(typeof window !== 'undefined' ? window : globalThis);

// The legal prose, written as UTF-8 (this file is compiled with a UTF-8 source character set on
// every compiler, see app/CMakeLists.txt).

#include "core/legal/legal_content.h"

namespace clipwise::legal::content {

namespace {

// Positions carry meaning: body i belongs to title i, and `sections` appends paragraphs by section
// number, so a reordered or inserted section needs new numbers there. A missing comma between two
// bodies would silently join them and shift the later ones. Some sentences depend on what gets
// appended: "named below" needs the provider block after body 1, and "The restrictions above"
// needs its place behind the terms in section 3. For section 6 `licences_statement` replaces the
// base sentence. The designated initialisers must keep the order in which LanguageTexts declares
// its fields.
const LanguageTexts kEnglish{
    .titles = {"Imprint / Provider information", "Privacy notice", "Terms of use / EULA",
               "AI transparency and limitations", "Copyright and user-content policy",
               "Open-source and third-party licences", "Security and updates", "Beta information",
               "Contact and data-subject rights"},
    .bodies =
        {
            "Corvane Clipwise is provided by the company named below.",
            "Corvane Clipwise processes your recordings, transcripts, projects and prompts on your "
            "own computer. The provider receives none of this content. The program goes online "
            "only for what you start or need to stay secure: model and runtime downloads you ask "
            "for, YouTube imports you start, the check for the current version and updates. "
            "These requests show your IP address, the program version and the requested file to "
            "the servers contacted (the provider's configuration and download service, the model "
            "hub, the code host that publishes the runtimes, YouTube). The program contains no "
            "analytics, advertising or tracking. The version check and updates rest on the "
            "legitimate interest in a secure and working program (Art. 6(1)(f) GDPR). This notice "
            "is information only; nothing in it asks for your consent.",
            "Corvane Clipwise is provided free of charge as an early-access beta for your own "
            "personal or professional use. You may install it on your own devices and use it for "
            "any lawful purpose. You may not sell, rent or redistribute the program, remove or "
            "alter notices of ownership, or use it to break the law or the rights of others. You "
            "are responsible for the media you process and for what you publish with it.",
            "Whisper performs automated speech recognition on your computer; it can mishear "
            "words, names and times. The local text models (Qwen3) write AI drafts that may "
            "contain errors, invented facts or claims the recording does not support. Generated "
            "content is marked as an AI draft and records how it was made; timestamp repairs are "
            "rule-based and no proof of accuracy. Review every transcript and every AI output "
            "before you publish or rely on it. The program makes no decisions about people.",
            "Only process recordings that you own or may lawfully use, and import online videos "
            "only when you hold the rights or the use is otherwise lawful; respect the terms of "
            "the platforms you use. You keep every right in your content and in the results made "
            "from it; the provider claims none. Do not use the program to infringe copyright, "
            "personality rights or the privacy of others.",
            "This program uses open-source and third-party components.",
            "Components are downloaded only from pinned HTTPS addresses and checked by exact size "
            "and SHA-256 before use. Updates come only from the provider's own hosts over "
            "verified HTTPS and are checked against their published SHA-256 before the installer "
            "starts; a required update can end an outdated beta version. Please report security "
            "problems to the support address in the contact section.",
            "Corvane Clipwise is offered as a free early-access beta. Features, file formats and "
            "texts may change between versions, and a beta version can be ended by a required "
            "update.",
            "Under the GDPR you have the rights of access, rectification, erasure, restriction of "
            "processing, data portability and objection, and the right to lodge a complaint with a "
            "supervisory authority. Because your content stays on your device, requests usually "
            "concern only the version and update checks.",
        },
    .heading = "LEGAL & PRIVACY — Corvane Clipwise",
    .regulatory = "Regulatory context: GDPR and EU AI Act (professional legal review required)",
    .notice_title = "DEVELOPMENT VERSION AND DATA BACKUPS",
    .notice_body =
        "Corvane Clipwise is unfinished beta software. It may contain errors and can lose data. "
        "You are responsible for backing up your local projects and files. Review every "
        "transcript and every AI output before you use it. Your mandatory statutory rights "
        "remain unaffected.",
    .notice_pointer = "Read the full Terms/EULA and Privacy Notice using the button below.",
    .privacy_local_data =
        "Local data and backups: projects, transcripts, exports, settings and models stay in the "
        "program's folders on your device. You are responsible for backing them up; removing the "
        "program's data or resetting it in the settings deletes them.",
    .privacy_logging =
        "Operational logging: the program keeps a rotating diagnostic log, clipwise.log in the "
        "\"logs\" folder of its user-data folder, limited to the main file plus two backups of 512 "
        "KiB each. Before a line is written, credentials, query strings, e-mail addresses and full "
        "file paths are removed. You can clear the log in the settings; it is never uploaded.",
    .terms_liability =
        "Limitation of liability: the program is provided free of charge and as it is. The "
        "provider is liable without limitation for intent and gross negligence, for injury to "
        "life, body or health, and under product liability law. Otherwise liability for slight "
        "negligence exists only for breaches of essential obligations and is limited to the "
        "typical, foreseeable damage. Mandatory statutory rights remain unaffected.",
    .terms_reverse_engineering =
        "The restrictions above do not prohibit reverse engineering for debugging modifications "
        "that you lawfully make to components licensed under the LGPL, nor anything that "
        "mandatory law or the licence of a third-party component permits.",
    .licences_statement =
        "The prepared Windows package contains these third-party components, each under its own "
        "licence: Qt 6 (LGPL-3.0, dynamically linked), OpenSSL 3 (Apache-2.0), libcurl (curl "
        "licence), libarchive (BSD-2-Clause), nlohmann/json (MIT), zlib (zlib licence), "
        "CTranslate2 (MIT) with Intel oneAPI Math Kernel Library (Intel Simplified Software "
        "License), sherpa-onnx (Apache-2.0) with ONNX Runtime (MIT), FFmpeg (GPL-2.0-or-later in "
        "the build shipped), yt-dlp (Unlicense) and the fonts DejaVu (Bitstream Vera licence), "
        "WenQuanYi Micro Hei (Apache-2.0 or GPL-3.0) and Inter (SIL Open Font License 1.1). The "
        "llama.cpp runner (MIT) and the models (Whisper: MIT; Qwen3: Apache-2.0; diarization "
        "models: their published licences) are downloaded only on request and are not part of "
        "the package. Audit status: the licence review of the package is not complete and must "
        "be confirmed before a general release.",
    .licences_records =
        "Exact versions, licence texts and where the source code is available are recorded in "
        "THIRD_PARTY_NOTICES.md and SBOM.spdx.json in the legal_docs folder beside the program.",
    .beta_notice =
        "Development and beta notice: this is unfinished software under active development. It "
        "may contain errors, behave unexpectedly or lose data. Keep backups of your projects and "
        "files and check every result before you use it.",
    .website_label = "Website",
    .support_label = "Support",
    .media_owner_label = "Media owner and publisher",
    .contact_label = "General contact and privacy requests",
    .postal_label = "Postal address",
    .version_label = "Document version",
    .effective_label = "effective",
    .rights_reserved = "All rights reserved.",
    .components_licence = "Third-party components remain under their own licences.",
};

// Adjacent literals are joined with nothing between them, so most pieces end in a space. The
// exceptions are words split at their own hyphen: "KI-" and "Entwürfe" must join to "KI-Entwürfe",
// and a space there would show in the document. Labels carry no colon, because `sections` adds it;
// `effective_label` stands in the middle of a line, after the version and a middle dot, hence the
// lower case. The closing notice of the German and English documents comes from `footer_text`,
// which repeats the sentences of `rights_reserved` and `components_licence`, so a new wording
// belongs in both places.
const LanguageTexts kGerman{
    .titles = {"Impressum / Anbieterinformationen", "Datenschutzerklärung",
               "Nutzungsbedingungen / EULA", "KI-Transparenz und Einschränkungen",
               "Urheberrecht und Richtlinie für Nutzerinhalte",
               "Open-Source- und Drittanbieter-Lizenzen", "Sicherheit und Updates",
               "Beta-Informationen", "Kontakt und Betroffenenrechte"},
    .bodies =
        {
            "Corvane Clipwise wird von dem unten genannten Unternehmen bereitgestellt.",
            "Corvane Clipwise verarbeitet deine Aufnahmen, Transkripte, Projekte und Prompts auf "
            "deinem eigenen Computer. Der Anbieter erhält keine dieser Inhalte. Das Programm geht "
            "nur für das online, was du startest oder was für die Sicherheit nötig ist: "
            "Downloads von Modellen und Laufzeiten auf deinen Wunsch, YouTube-Importe, die Prüfung "
            "der aktuellen Version und Updates. Dabei sehen die angesprochenen Server "
            "(Konfigurations- "
            "und Download-Dienst des Anbieters, der Modell-Hub, der Code-Host der Laufzeiten, "
            "YouTube) deine IP-Adresse, die Programmversion und die angeforderte Datei. Das "
            "Programm enthält keine Analyse-, Werbe- oder Tracking-Funktionen. Versionsprüfung "
            "und Updates beruhen auf dem berechtigten Interesse an einem sicheren, "
            "funktionierenden "
            "Programm (Art. 6 Abs. 1 lit. f DSGVO). Diese Erklärung dient nur der Information; "
            "sie bittet nicht um deine Einwilligung.",
            "Corvane Clipwise wird kostenlos als Early-Access-Beta für deine eigene private oder "
            "berufliche Nutzung bereitgestellt. Du darfst es auf deinen eigenen Geräten "
            "installieren und für jeden rechtmäßigen Zweck nutzen. Du darfst das Programm nicht "
            "verkaufen, vermieten oder weitergeben, Eigentumshinweise nicht entfernen oder ändern "
            "und es nicht nutzen, um Gesetze oder Rechte anderer zu verletzen. Du bist für die "
            "Medien verantwortlich, die du verarbeitest, und für das, was du damit "
            "veröffentlichst.",
            "Whisper erkennt Sprache automatisch auf deinem Computer; dabei können Wörter, Namen "
            "und Zeiten falsch erkannt werden. Die lokalen Textmodelle (Qwen3) schreiben KI-"
            "Entwürfe, die Fehler, erfundene Fakten oder von der Aufnahme nicht gedeckte Aussagen "
            "enthalten können. Erzeugte Inhalte sind als KI-Entwurf gekennzeichnet und halten "
            "fest, wie sie entstanden sind; Zeitstempel-Reparaturen folgen festen Regeln und sind "
            "kein Beweis für Richtigkeit. Prüfe jedes Transkript und jede KI-Ausgabe, bevor du sie "
            "veröffentlichst oder dich darauf verlässt. Das Programm trifft keine Entscheidungen "
            "über Personen.",
            "Verarbeite nur Aufnahmen, die dir gehören oder die du rechtmäßig nutzen darfst, und "
            "importiere Online-Videos nur, wenn du die Rechte hast oder die Nutzung anderweitig "
            "erlaubt ist; beachte die Bedingungen der Plattformen. Alle Rechte an deinen Inhalten "
            "und an den daraus erzeugten Ergebnissen bleiben bei dir; der Anbieter beansprucht "
            "keine. Nutze das Programm nicht, um Urheberrechte, Persönlichkeitsrechte oder die "
            "Privatsphäre anderer zu verletzen.",
            "Dieses Programm nutzt Open-Source- und Drittanbieter-Komponenten.",
            "Komponenten werden nur von festgelegten HTTPS-Adressen geladen und vor der Nutzung "
            "auf exakte Größe und SHA-256 geprüft. Updates kommen nur von den eigenen Hosts des "
            "Anbieters über geprüftes HTTPS und werden vor dem Start des Installers mit ihrem "
            "veröffentlichten SHA-256 verglichen; ein erforderliches Update kann eine veraltete "
            "Beta-Version beenden. Bitte melde Sicherheitsprobleme an die Support-Adresse im "
            "Kontaktabschnitt.",
            "Corvane Clipwise wird als kostenlose Early-Access-Beta angeboten. Funktionen, "
            "Dateiformate und Texte können sich zwischen Versionen ändern, und eine Beta-Version "
            "kann durch ein erforderliches Update beendet werden.",
            "Nach der DSGVO hast du das Recht auf Auskunft, Berichtigung, Löschung, Einschränkung "
            "der Verarbeitung, Datenübertragbarkeit und Widerspruch sowie das Recht auf "
            "Beschwerde bei einer Aufsichtsbehörde. Da deine Inhalte auf deinem Gerät bleiben, "
            "betreffen Anfragen meist nur die Versions- und Update-Prüfung.",
        },
    .heading = "RECHTLICHES & DATENSCHUTZ — Corvane Clipwise",
    .regulatory = "Rechtsrahmen: DSGVO und EU-KI-Verordnung (anwaltliche Prüfung erforderlich)",
    .notice_title = "ENTWICKLUNGSVERSION UND DATENSICHERUNG",
    .notice_body =
        "Corvane Clipwise ist unfertige Beta-Software. Sie kann Fehler enthalten und Daten "
        "verlieren. Du bist selbst dafür verantwortlich, deine lokalen Projekte und Dateien zu "
        "sichern. Prüfe jedes Transkript und jede KI-Ausgabe, bevor du sie verwendest. Deine "
        "zwingenden gesetzlichen Rechte bleiben unberührt.",
    .notice_pointer =
        "Die vollständigen Nutzungsbedingungen/EULA und Datenschutzerklärung sind "
        "über die Schaltfläche unten abrufbar.",
    .privacy_local_data =
        "Lokale Daten und Sicherungen: Projekte, Transkripte, Exporte, Einstellungen und Modelle "
        "bleiben in den Ordnern des Programms auf deinem Gerät. Du bist für ihre Sicherung "
        "verantwortlich; wenn du die Programmdaten entfernst oder in den Einstellungen "
        "zurücksetzt, werden sie gelöscht.",
    .privacy_logging =
        "Betriebsprotokoll: Das Programm führt ein rotierendes Diagnoseprotokoll, clipwise.log im "
        "Ordner \"logs\" seines Benutzerdatenordners, begrenzt auf die Hauptdatei und zwei "
        "Sicherungen von je 512 KiB. Bevor eine Zeile geschrieben wird, werden Zugangsdaten, "
        "Abfrageparameter, E-Mail-Adressen und vollständige Dateipfade entfernt. Du kannst das "
        "Protokoll in den Einstellungen löschen; es wird nie hochgeladen.",
    .terms_liability =
        "Haftungsbeschränkung: Das Programm wird kostenlos und so, wie es ist, bereitgestellt. Der "
        "Anbieter haftet unbeschränkt für Vorsatz und grobe Fahrlässigkeit, für Schäden an "
        "Leben, Körper oder Gesundheit und nach dem Produkthaftungsgesetz. Im Übrigen haftet er "
        "für leichte Fahrlässigkeit nur bei Verletzung wesentlicher Pflichten und begrenzt auf den "
        "typischen, vorhersehbaren Schaden. Zwingende gesetzliche Rechte bleiben unberührt.",
    .terms_reverse_engineering =
        "Die obigen Beschränkungen verbieten kein Reverse Engineering zur Fehlersuche in "
        "Änderungen, die du rechtmäßig an LGPL-lizenzierten Komponenten vornimmst, und nichts, "
        "was zwingendes Recht oder die Lizenz einer Drittkomponente erlaubt.",
    .licences_statement =
        "Das vorbereitete Windows-Paket enthält diese Drittkomponenten, jeweils unter ihrer "
        "eigenen Lizenz: Qt 6 (LGPL-3.0, dynamisch gelinkt), OpenSSL 3 (Apache-2.0), libcurl "
        "(curl-Lizenz), libarchive (BSD-2-Clause), nlohmann/json (MIT), zlib (zlib-Lizenz), "
        "CTranslate2 (MIT) mit Intel oneAPI Math Kernel Library (Intel Simplified Software "
        "License), sherpa-onnx (Apache-2.0) mit ONNX Runtime (MIT), FFmpeg (GPL-2.0-or-later im "
        "ausgelieferten Build), yt-dlp (Unlicense) sowie die Schriften DejaVu (Bitstream-Vera-"
        "Lizenz), WenQuanYi Micro Hei (Apache-2.0 oder GPL-3.0) und Inter (SIL Open Font "
        "License 1.1). Der llama.cpp-Runner (MIT) und die Modelle (Whisper: MIT; Qwen3: "
        "Apache-2.0; Diarisierungsmodelle: ihre veröffentlichten Lizenzen) werden nur auf Wunsch "
        "geladen und sind nicht Teil des Pakets. Prüfstatus: Die Lizenzprüfung des Pakets ist "
        "nicht abgeschlossen und muss vor einer allgemeinen Veröffentlichung bestätigt werden.",
    .licences_records =
        "Genaue Versionen, Lizenztexte und die Verfügbarkeit des Quellcodes sind in "
        "THIRD_PARTY_NOTICES.md und SBOM.spdx.json im Ordner legal_docs neben dem Programm "
        "festgehalten.",
    .beta_notice =
        "Entwicklungs- und Beta-Hinweis: Dies ist unfertige Software in aktiver Entwicklung. Sie "
        "kann Fehler enthalten, sich unerwartet verhalten oder Daten verlieren. Sichere deine "
        "Projekte und Dateien und prüfe jedes Ergebnis, bevor du es verwendest.",
    .website_label = "Website",
    .support_label = "Support",
    .media_owner_label = "Medieninhaber und Herausgeber",
    .contact_label = "Allgemeiner Kontakt und Datenschutzanfragen",
    .postal_label = "Postanschrift",
    .version_label = "Dokumentversion",
    .effective_label = "gültig ab",
    .rights_reserved = "Alle Rechte vorbehalten.",
    .components_licence = "Komponenten Dritter bleiben unter ihren eigenen Lizenzen.",
};

// Chinese puts no spaces between words, so pieces break in mid-sentence without a trailing space;
// one appears only where the text has a space at the break, as in "Math " before "Kernel Library".
// Facts such as log sizes, component names and licences are repeated in all four languages and
// must change together. A search for Latin names is not enough for that: WenQuanYi Micro Hei is
// written here as 文泉驿微米黑. The provider block inside this document is in English. Upper-casing
// leaves the titles as they are, since their only Latin words, EULA and AI, are capitals already.
const LanguageTexts kChinese{
    .titles = {"出版信息 / 提供者信息", "隐私声明", "使用条款 / EULA", "AI 透明度与限制",
               "版权与用户内容政策", "开源和第三方许可证", "安全与更新", "测试版信息",
               "联系与数据主体权利"},
    .bodies =
        {
            "Corvane Clipwise 由下列公司提供。",
            "Corvane Clipwise 在你自己的电脑上处理你的录音、转录稿、项目和提示词。提供者不会收到"
            "任何这些内容。程序只在你启动的操作或安全所需时联网：你要求的模型和运行时下载、你启动"
            "的 YouTube 导入、当前版本检查和更新。这些请求会让被访问的服务器（提供者的配置和下载"
            "服务、模型中心、发布运行时的代码托管平台、YouTube）看到你的 IP 地址、程序版本和所请求"
            "的文件。程序不包含任何分析、广告或跟踪功能。版本检查和更新基于确保程序安全、正常运行"
            "的正当利益（GDPR 第 6 条第 1 款 f 项）。本声明仅供参考，不征求你的同意。",
            "Corvane Clipwise 作为免费的抢先体验测试版提供，供你个人或职业使用。你可以在自己的设备"
            "上安装，并用于任何合法目的。你不得出售、出租或再分发本程序，不得删除或更改所有权声明，"
            "也不得用它违反法律或侵犯他人权利。你对所处理的媒体以及用它发布的内容负责。",
            "Whisper 在你的电脑上进行自动语音识别，可能听错词语、名字和时间。本地文本模型（Qwen3）"
            "生成的是 AI 草稿，可能包含错误、编造的事实或录音不支持的说法。生成的内容会标记为 AI "
            "草稿，并记录其生成方式；时间戳修复基于固定规则，不能证明准确。在发布或依赖之前，请审"
            "阅每份转录稿和每条 AI 输出。程序不会对任何人作出决定。",
            "只处理你拥有或可以合法使用的录音；只有在你拥有权利或使用在其他方面合法时才导入在线视"
            "频，并遵守相关平台的条款。你对自己的内容及由其生成的结果保留全部权利，提供者不主张任何"
            "权利。请勿使用本程序侵犯他人的版权、人格权或隐私。",
            "本程序使用开源和第三方组件。",
            "组件只从固定的 HTTPS 地址下载，并在使用前核对准确的大小和 SHA-256。更新只通过经过验证"
            "的 HTTPS 从提供者自己的主机获取，并在安装程序启动前与公布的 SHA-256 核对；必需的更新可"
            "能结束过时的测试版。请将安全问题报告至联系部分中的支持邮箱。",
            "Corvane Clipwise 作为免费的抢先体验测试版提供。功能、文件格式和文本可能在不同版本之间"
            "变化，测试版可能因必需的更新而结束。",
            "根据 GDPR，你享有访问、更正、删除、限制处理、数据可携带和反对的权利，并有权向监管机构"
            "投诉。由于你的内容保留在你的设备上，相关请求通常只涉及版本和更新检查。",
        },
    .heading = "法律与隐私 — Corvane Clipwise",
    .regulatory = "法规背景：GDPR 与欧盟《人工智能法》（需要专业法律审核）",
    .notice_title = "开发版本与数据备份",
    .notice_body =
        "Corvane Clipwise 是尚未完成的测试版软件，可能包含错误并可能丢失数据。你需要自行"
        "负责备份本地项目和文件。使用前请审阅每份转录稿和每条 AI 输出。你的法定强制性权利"
        "不受影响。",
    .notice_pointer = "请使用下方按钮阅读完整的使用条款/EULA 和隐私声明。",
    .privacy_local_data =
        "本地数据与备份：项目、转录稿、导出文件、设置和模型都保存在你设备上的程序"
        "文件夹中。你需要自行负责备份；删除程序数据或在设置中重置会将其删除。",
    .privacy_logging =
        "运行日志：程序保存一个滚动的诊断日志，即用户数据文件夹中 \"logs\" 文件夹里的 "
        "clipwise.log，限于主文件加两个各 512 KiB 的备份。写入每一行之前，会移除凭据、查询参数、"
        "电子邮件地址和完整文件路径。你可以在设置中清除日志；日志从不上传。",
    .terms_liability =
        "责任限制：本程序免费并按现状提供。提供者对故意和重大过失、对生命、身体或健康的损害以及"
        "依产品责任法承担无限责任。除此之外，对轻微过失仅在违反基本义务时承担责任，并以典型的、"
        "可预见的损害为限。法定强制性权利不受影响。",
    .terms_reverse_engineering =
        "上述限制不禁止为调试你对 LGPL 许可组件合法所作修改而进行的逆向工程，也不禁止强制性法律"
        "或第三方组件许可证所允许的任何行为。",
    .licences_statement =
        "准备好的 Windows 安装包包含以下第三方组件，各自适用其自身许可证：Qt 6（LGPL-3.0，动态链"
        "接）、OpenSSL 3（Apache-2.0）、libcurl（curl 许可证）、libarchive（BSD-2-Clause）、"
        "nlohmann/json（MIT）、zlib（zlib 许可证）、CTranslate2（MIT）及 Intel oneAPI Math "
        "Kernel Library（Intel Simplified Software License）、sherpa-onnx（Apache-2.0）及 ONNX "
        "Runtime（MIT）、FFmpeg（所附构建为 GPL-2.0-or-later）、yt-dlp（Unlicense），以及字体 "
        "DejaVu（Bitstream Vera 许可证）、文泉驿微米黑（Apache-2.0 或 GPL-3.0）和 Inter（SIL Open "
        "Font License 1.1）。llama.cpp 运行器（MIT）和模型（Whisper：MIT；Qwen3：Apache-2.0；说话"
        "人分离模型：其公布的许可证）仅在请求时下载，不属于安装包。审核状态：安装包的许可证审核尚"
        "未完成，须在正式发布前确认。",
    .licences_records =
        "准确的版本、许可证文本以及源代码的获取方式记录在程序旁 legal_docs 文件夹"
        "中的 THIRD_PARTY_NOTICES.md 和 SBOM.spdx.json 中。",
    .beta_notice =
        "开发与测试版说明：这是仍在积极开发中的未完成软件，可能包含错误、出现意外行为或"
        "丢失数据。请备份你的项目和文件，并在使用前检查每个结果。",
    .website_label = "网站",
    .support_label = "支持",
    .media_owner_label = "",
    .contact_label = "一般联系与隐私请求",
    .postal_label = "邮寄地址",
    .version_label = "文档版本",
    .effective_label = "生效日期",
    .rights_reserved = "保留所有权利。",
    .components_licence = "第三方组件仍适用其各自的许可证。",
};

const LanguageTexts kRussian{
    .titles = {"Выходные данные / сведения о поставщике", "Уведомление о конфиденциальности",
               "Условия использования / EULA", "Прозрачность ИИ и ограничения",
               "Авторские права и пользовательский контент", "Открытые и сторонние лицензии",
               "Безопасность и обновления", "Информация о бета-версии",
               "Контакты и права субъектов данных"},
    .bodies =
        {
            "Corvane Clipwise предоставляется компанией, указанной ниже.",
            "Corvane Clipwise обрабатывает ваши записи, расшифровки, проекты и промпты на вашем "
            "собственном компьютере. Поставщик не получает ничего из этого содержимого. Программа "
            "выходит в сеть только для того, что запускаете вы или что нужно для безопасности: "
            "загрузки моделей и сред выполнения по вашему запросу, импорт с YouTube, проверка "
            "текущей версии и обновления. Эти запросы показывают серверам (службе конфигурации и "
            "загрузок поставщика, хабу моделей, хостингу кода со средами выполнения, YouTube) ваш "
            "IP-адрес, версию программы и запрошенный файл. В программе нет аналитики, рекламы и "
            "отслеживания. Проверка версии и обновления основаны на законном интересе к безопасной "
            "и работающей программе (ст. 6(1)(f) GDPR). Это уведомление носит только "
            "информационный характер и не запрашивает вашего согласия.",
            "Corvane Clipwise предоставляется бесплатно как бета-версия раннего доступа для "
            "вашего личного или профессионального использования. Вы можете устанавливать её на "
            "свои устройства и использовать в любых законных целях. Запрещается продавать, сдавать "
            "в аренду или распространять программу, удалять или изменять указания на права, а "
            "также использовать её для нарушения закона или прав других лиц. Вы отвечаете за "
            "обрабатываемые материалы и за то, что публикуете с её помощью.",
            "Whisper выполняет автоматическое распознавание речи на вашем компьютере и может "
            "ошибаться в словах, именах и времени. Локальные текстовые модели (Qwen3) пишут "
            "черновики ИИ, которые могут содержать ошибки, выдуманные факты или утверждения, не "
            "подтверждённые записью. Созданный контент помечается как черновик ИИ и хранит "
            "сведения о том, как он создан; исправление временных меток следует правилам и не "
            "доказывает точность. Проверяйте каждую расшифровку и каждый результат ИИ перед "
            "публикацией или использованием. Программа не принимает решений о людях.",
            "Обрабатывайте только записи, которые принадлежат вам или которые вы вправе законно "
            "использовать, и импортируйте онлайн-видео только при наличии прав или иного законного "
            "основания; соблюдайте условия платформ. Все права на ваш контент и созданные из него "
            "результаты остаются за вами; поставщик на них не претендует. Не используйте "
            "программу для нарушения авторских прав, личных прав или частной жизни других лиц.",
            "Эта программа использует открытые и сторонние компоненты.",
            "Компоненты загружаются только с закреплённых HTTPS-адресов и перед использованием "
            "проверяются по точному размеру и SHA-256. Обновления поступают только с собственных "
            "серверов поставщика по проверенному HTTPS и сверяются с опубликованным SHA-256 до "
            "запуска установщика; обязательное обновление может завершить устаревшую бета-версию. "
            "Сообщайте о проблемах безопасности на адрес поддержки из раздела контактов.",
            "Corvane Clipwise предлагается как бесплатная бета-версия раннего доступа. Функции, "
            "форматы файлов и тексты могут меняться от версии к версии, а бета-версия может быть "
            "завершена обязательным обновлением.",
            "Согласно GDPR вы имеете право на доступ, исправление, удаление, ограничение "
            "обработки, переносимость данных и возражение, а также право подать жалобу в надзорный "
            "орган. Поскольку ваш контент остаётся на вашем устройстве, запросы обычно касаются "
            "только проверки версии и обновлений.",
        },
    .heading = "ПРАВО И КОНФИДЕНЦИАЛЬНОСТЬ — Corvane Clipwise",
    .regulatory = "Правовой контекст: GDPR и EU AI Act (нужна профессиональная проверка)",
    .notice_title = "РАЗРАБАТЫВАЕМАЯ ВЕРСИЯ И РЕЗЕРВНЫЕ КОПИИ",
    .notice_body =
        "Corvane Clipwise — незавершённое бета-программное обеспечение. Оно может содержать "
        "ошибки и терять данные. Вы сами отвечаете за резервное копирование своих локальных "
        "проектов и файлов. Проверяйте каждую расшифровку и каждый результат ИИ перед "
        "использованием. Ваши обязательные законные права остаются в силе.",
    .notice_pointer =
        "Полные Условия/EULA и Уведомление о конфиденциальности доступны по кнопке ниже.",
    .privacy_local_data =
        "Локальные данные и резервные копии: проекты, расшифровки, экспорты, настройки и модели "
        "хранятся в папках программы на вашем устройстве. Вы отвечаете за их резервное "
        "копирование; удаление данных программы или их сброс в настройках удаляет их.",
    .privacy_logging =
        "Рабочий журнал: программа ведёт ротируемый диагностический журнал clipwise.log в папке "
        "\"logs\" своей папки пользовательских данных, ограниченный основным файлом и двумя "
        "копиями по 512 КиБ. Перед записью строки из неё удаляются учётные данные, параметры "
        "запросов, адреса электронной почты и полные пути к файлам. Журнал можно очистить в "
        "настройках; он никогда не отправляется.",
    .terms_liability =
        "Ограничение ответственности: программа предоставляется бесплатно и «как есть». "
        "Поставщик несёт неограниченную ответственность за умысел и грубую неосторожность, за "
        "вред жизни, телу или здоровью и по закону об ответственности за продукцию. В остальном "
        "ответственность за лёгкую неосторожность наступает только при нарушении существенных "
        "обязанностей и ограничена типичным предвидимым ущербом. Обязательные законные права "
        "остаются в силе.",
    .terms_reverse_engineering =
        "Указанные ограничения не запрещают обратную разработку для отладки изменений, которые "
        "вы правомерно вносите в компоненты под лицензией LGPL, а также всё, что разрешено "
        "обязательными нормами права или лицензией стороннего компонента.",
    .licences_statement =
        "Подготовленный пакет для Windows содержит следующие сторонние компоненты, каждый под "
        "своей лицензией: Qt 6 (LGPL-3.0, динамическая компоновка), OpenSSL 3 (Apache-2.0), "
        "libcurl (лицензия curl), libarchive (BSD-2-Clause), nlohmann/json (MIT), zlib "
        "(лицензия zlib), CTranslate2 (MIT) с Intel oneAPI Math Kernel Library (Intel Simplified "
        "Software License), sherpa-onnx (Apache-2.0) с ONNX Runtime (MIT), FFmpeg "
        "(GPL-2.0-or-later в поставляемой сборке), yt-dlp (Unlicense) и шрифты DejaVu (лицензия "
        "Bitstream Vera), WenQuanYi Micro Hei (Apache-2.0 или GPL-3.0) и Inter (SIL Open Font "
        "License 1.1). Исполняемый модуль llama.cpp (MIT) и модели (Whisper: MIT; Qwen3: "
        "Apache-2.0; модели диаризации: их опубликованные лицензии) загружаются только по "
        "запросу и не входят в пакет. Статус проверки: лицензионная проверка пакета не завершена "
        "и должна быть подтверждена до общего выпуска.",
    .licences_records =
        "Точные версии, тексты лицензий и сведения о доступности исходного кода приведены в "
        "THIRD_PARTY_NOTICES.md и SBOM.spdx.json в папке legal_docs рядом с программой.",
    .beta_notice =
        "Примечание о разработке и бета-версии: это незавершённое программное обеспечение в "
        "активной разработке. Оно может содержать ошибки, вести себя неожиданно или терять "
        "данные. Делайте резервные копии проектов и файлов и проверяйте каждый результат перед "
        "использованием.",
    .website_label = "Сайт",
    .support_label = "Поддержка",
    .media_owner_label = "",
    .contact_label = "Общие вопросы и запросы о конфиденциальности",
    .postal_label = "Почтовый адрес",
    .version_label = "Версия документа",
    .effective_label = "действует с",
    .rights_reserved = "Все права защищены.",
    .components_licence = "Сторонние компоненты остаются под своими собственными лицензиями.",
};

}  // namespace

// The four constants are local to this source file, and this function is the way to reach them. It
// returns a reference to constant data that lives as long as the program, so callers keep the
// reference and copy only the texts they hand on. `first_launch_notice`, `sections` and
// `legal_text` pass a code that `document_language` has already reduced to one of the four.
const LanguageTexts& texts_for(std::string_view lang) {
    // Compares the characters exactly, with no folding of case and no handling of regions: "DE" or
    // "de-AT" would fall through to English. A new language needs its constant, a branch here and
    // an entry in SUPPORTED_LANGUAGES. With the entry alone, "fr" would be accepted as a document
    // language and the exports would write a file marked FR that holds the English text.
    if (lang == "de") {
        return kGerman;
    }
    // The code names the language without a script or region, so a value such as "zh-CN" does not
    // match and has to be shortened before it gets here.
    if (lang == "zh") {
        return kChinese;
    }
    if (lang == "ru") {
        return kRussian;
    }
    // Serves "en" as well as every code without a branch above, so the function cannot fail and
    // needs no null result. `document_language` falls back to the first supported language, which
    // is also English; the two fallbacks have to agree, or an unknown code would give different
    // texts depending on whether it was reduced first.
    return kEnglish;
}

}  // namespace clipwise::legal::content

#include "ui/panels/voice_matches_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/content/speaker_names.h"
#include "core/content/transcript_document.h"
#include "core/speech/voice_library.h"
#include "ui/pages/transcript_page.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// The library's matches for the current transcript whose speaker it has; with `standing`, only
// those the speaker is still called (a speaker the user has renamed since is theirs).
std::vector<speech::VoiceMatch> library_matches(const WorkSession& session, bool standing) {
    const Transcript* transcript = session.transcript();
    const auto recording = transcript ? speech::recording_voices(transcript->meta) : std::nullopt;
    if (!recording) {
        return {};
    }
    const auto identities = content::speakers_in(transcript->segments);
    const content::SpeakerNames names = session.speaker_names();
    std::vector<speech::VoiceMatch> found;
    for (const auto& match : recording->matches) {
        const std::string identity = speech::speaker_label(match.speaker);
        if (std::find(identities.begin(), identities.end(), identity) == identities.end()) {
            continue;
        }
        if (!standing || content::shown_speaker(identity, names) == match.name) {
            found.push_back(match);
        }
    }
    return found;
}

}  // namespace

VoiceMatchesBar::VoiceMatchesBar(WorkSession& session, TranscriptPage& page, QBoxLayout* layout,
                                 QObject* parent)
    : QObject(parent), session_(session), page_(page) {
    voice_matches_bar_ = new QWidget;
    voice_matches_bar_->setObjectName(QStringLiteral("voice_matches_bar"));
    auto* row = new QHBoxLayout(voice_matches_bar_);
    row->setContentsMargins(0, 0, 0, 0);
    lbl_voice_matches_ = new QLabel;
    lbl_voice_matches_->setObjectName(QLatin1String(names::legal));
    lbl_voice_matches_->setWordWrap(true);
    btn_undo_voice_names_ = new QPushButton;
    btn_undo_voice_names_->setObjectName(QLatin1String(names::secondary));
    row->addWidget(lbl_voice_matches_, 1);
    row->addWidget(btn_undo_voice_names_);
    layout->addWidget(voice_matches_bar_);
    connect(btn_undo_voice_names_, &QPushButton::clicked, this, [this] { _undo_voice_names(); });
    btn_undo_voice_names_->setText(session_.translator().t(QStringLiteral("voice_undo")));
    voice_matches_bar_->setVisible(false);  // until a transcript has names from the library
}

void VoiceMatchesBar::refresh() {
    const Transcript* transcript = session_.transcript();
    if (transcript) {
        const std::string key = transcript->meta.source + '\n' + transcript->meta.created;
        const auto matches = library_matches(session_, /*standing=*/false);
        // The names go into the editor's document, so they wait until it holds this
        // transcript's speakers (the page refreshes its speakers while it loads one, too).
        const auto in_editor = content::speakers_in(session_.document().segments());
        const bool editor_ready = std::all_of(matches.begin(), matches.end(), [&](const auto& m) {
            return std::find(in_editor.begin(), in_editor.end(),
                             speech::speaker_label(m.speaker)) != in_editor.end();
        });
        if (editor_ready && named_.insert(key).second) {
            const content::SpeakerNames names = session_.speaker_names();
            for (const auto& match : matches) {
                const std::string identity = speech::speaker_label(match.speaker);
                if (!names.contains(identity)) {
                    page_.rename_speaker(identity, q(match.name));
                }
            }
        }
    }
    retranslate();
}

void VoiceMatchesBar::retranslate() {
    const Translator& tr = session_.translator();
    btn_undo_voice_names_->setText(tr.t(QStringLiteral("voice_undo")));
    const auto standing = library_matches(session_, /*standing=*/true);
    voice_matches_bar_->setVisible(!standing.empty());
    QStringList shown;
    for (const auto& match : standing) {
        char similarity[16];
        std::snprintf(similarity, sizeof similarity, "%.2f", match.similarity);
        shown << tr.t(QStringLiteral("voice_match_fmt"))
                     .replace(QStringLiteral("{name}"), q(match.name))
                     .replace(QStringLiteral("{speaker}"), q(speech::speaker_label(match.speaker)))
                     .replace(QStringLiteral("{similarity}"), QString::fromLatin1(similarity));
    }
    lbl_voice_matches_->setText(standing.empty() ? QString()
                                                 : tr.t(QStringLiteral("voice_matches_fmt"))
                                                       .replace(QStringLiteral("{matches}"),
                                                                shown.join(QStringLiteral("; "))));
}

void VoiceMatchesBar::_undo_voice_names() {
    for (const auto& match : library_matches(session_, /*standing=*/true)) {
        const std::string identity = speech::speaker_label(match.speaker);
        page_.rename_speaker(identity, q(identity));  // the name goes, the number is shown
    }
    refresh();
}

}  // namespace clipwise::ui

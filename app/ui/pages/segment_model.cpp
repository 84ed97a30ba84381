#include "ui/pages/segment_model.h"

#include <cmath>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRegularExpression>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/content/reading_speed.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace clipwise::ui {

QString time_cell_text(double seconds) {
    return q(timecode::format_timestamp(seconds, /*millis=*/true));
}

std::optional<double> parse_time_cell(const QString& text) {
    static const QRegularExpression time_form(
        QStringLiteral(R"(^\s*\d+(:\d{1,2}){0,2}([.,]\d+)?\s*$)"));
    if (!time_form.match(text).hasMatch()) {
        return std::nullopt;
    }
    const double seconds = timecode::parse_timestamp(text.trimmed().toStdString());
    return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
}

SegmentModel::SegmentModel(content::TranscriptDocument& document, const Translator& translator,
                           QObject* parent)
    : QAbstractTableModel(parent), document_(document), tr_(translator) {
    using Doc = content::TranscriptDocument;
    connect(&document_, &Doc::documentReset, this, [this] {
        beginResetModel();
        playing_row_ = -1;
        match_spans_.clear();
        endResetModel();
    });
    connect(&document_, &Doc::segmentsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&document_, &Doc::segmentsInserted, this, [this](int, int) {
        playing_row_ = -1;
        endInsertRows();
    });
    connect(&document_, &Doc::segmentsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&document_, &Doc::segmentsRemoved, this, [this](int, int) {
        playing_row_ = -1;
        endRemoveRows();
    });
    connect(&document_, &Doc::segmentsChanged, this,
            [this](int first, int last) { rows_changed(first, last); });
    // Renaming a speaker changes what every row of that speaker shows.
    connect(&document_, &Doc::speakersChanged, this, [this] {
        if (rowCount() > 0) {
            emit dataChanged(index(0, ColumnSpeaker), index(rowCount() - 1, ColumnSpeaker));
        }
    });
}

int SegmentModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(document_.size());
}

int SegmentModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant SegmentModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Segment& segment = document_.segments()[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (column == ColumnStart) {
                return time_cell_text(segment.start);
            }
            if (column == ColumnEnd) {
                return time_cell_text(segment.end);
            }
            if (column == ColumnSpeaker) {
                if (role == Qt::EditRole) {
                    return q(segment.speaker.value_or(std::string()));
                }
                return segment.has_speaker()
                           ? q(content::shown_speaker(*segment.speaker, document_.speaker_names()))
                           : QString();
            }
            return q(text::trim(segment.text));
        case ReadingMarkRole:
        case Qt::ToolTipRole: {
            const content::ReadingMarks marks = content::reading_marks(segment);
            QStringList why;
            if (marks.too_fast) {
                why << fill_placeholders(
                    tr_.t(QStringLiteral("reading_too_fast_fmt")),
                    {{QStringLiteral("cps"),
                      std::isfinite(marks.characters_per_second)
                          ? QString::number(marks.characters_per_second, 'f', 1)
                          : QStringLiteral("\u221e")}});
            }
            if (marks.too_short) {
                why << tr_.t(QStringLiteral("reading_too_short"));
            }
            return why.join(QStringLiteral(" \u00b7 "));
        }
        case Qt::BackgroundRole: {
            if (index.row() == playing_row_) {
                QColor heard(QLatin1String(style::ACCENT_2));
                heard.setAlpha(110);
                return QBrush(heard);
            }
            if (column == ColumnText && match_spans_.count(index.row()) != 0) {
                QColor found(QStringLiteral("#8a6d00"));
                found.setAlpha(120);
                return QBrush(found);
            }
            const content::ReadingMarks marks = content::reading_marks(segment);
            if ((marks.too_fast && column == ColumnText) ||
                (marks.too_short && (column == ColumnStart || column == ColumnEnd))) {
                QColor warn(QLatin1String(style::RED));
                warn.setAlpha(70);
                return QBrush(warn);
            }
            return {};
        }
        case MatchSpansRole: {
            const auto found = match_spans_.find(index.row());
            if (column != ColumnText || found == match_spans_.end()) {
                return {};
            }
            QVariantList spans;
            for (const auto& [begin, length] : found->second) {
                if (const auto span = content::shown_span(
                        segment, {static_cast<std::size_t>(index.row()), begin, length})) {
                    spans << QPoint(static_cast<int>(span->begin), static_cast<int>(span->length));
                }
            }
            return spans;
        }
        case Qt::FontRole:
            if (index.row() == playing_row_) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        default:
            return {};
    }
}

QVariant SegmentModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    static const char* const keys[kColumnCount] = {"segment_start", "segment_end",
                                                   "segment_speaker", "segment_text"};
    return section >= 0 && section < kColumnCount ? tr_.t(QLatin1String(keys[section]))
                                                  : QVariant();
}

Qt::ItemFlags SegmentModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool SegmentModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.row() >= rowCount()) {
        return false;
    }
    const auto row = static_cast<std::size_t>(index.row());
    const Segment& segment = document_.segments()[row];
    switch (index.column()) {
        case ColumnStart:
        case ColumnEnd: {
            const std::optional<double> seconds = parse_time_cell(value.toString());
            if (!seconds) {
                return false;
            }
            // A cell that still shows the same time (to the millisecond) leaves the exact time.
            if (time_cell_text(*seconds) ==
                time_cell_text(index.column() == ColumnStart ? segment.start : segment.end)) {
                return true;
            }
            return index.column() == ColumnStart
                       ? document_.set_times(row, *seconds, segment.end)
                       : document_.set_times(row, segment.start, *seconds);
        }
        case ColumnSpeaker:
            return document_.set_speaker({row}, value.toString().toStdString()) ||
                   value.toString().toStdString() == segment.speaker.value_or(std::string());
        case ColumnText: {
            const std::string typed = value.toString().toStdString();
            // The cell shows the trimmed text: an edit that gives it back unchanged keeps the
            // stored text and its word timings.
            if (text::trim(typed) == text::trim(segment.text)) {
                return true;
            }
            return document_.set_text(row, typed);
        }
        default:
            return false;
    }
}

void SegmentModel::set_playing_row(int row) {
    if (row == playing_row_) {
        return;
    }
    const int before = playing_row_;
    playing_row_ = row;
    for (const int changed : {before, row}) {
        if (changed >= 0 && changed < rowCount()) {
            emit dataChanged(index(changed, 0), index(changed, kColumnCount - 1));
        }
    }
}

void SegmentModel::set_matches(const std::vector<content::TextMatch>& matches) {
    std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> spans;
    for (const content::TextMatch& match : matches) {
        spans[static_cast<int>(match.segment)].emplace_back(match.begin, match.length);
    }
    if (spans.empty() && match_spans_.empty()) {
        return;
    }
    std::swap(match_spans_, spans);
    if (rowCount() > 0) {
        emit dataChanged(index(0, ColumnText), index(rowCount() - 1, ColumnText),
                         {Qt::BackgroundRole, MatchSpansRole});
    }
}

void SegmentModel::retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1), {Qt::ToolTipRole});
    }
}

void SegmentModel::rows_changed(int first, int last) {
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

}  // namespace clipwise::ui

#include "core/base/atomic_file.h"

#include <fstream>

#include <QFile>
#include <QSaveFile>
#include <QString>

#include "core/base/errors.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"

namespace clipwise {

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    auto fail = [&](const QString& why) {
        throw FileWriteError("Could not write " + paths::to_utf8(target.filename()) + ": " +
                             why.toStdString());
    };
    // QSaveFile writes to a temporary name in the same folder, syncs it to disk on commit and
    // renames it over the target.
    QSaveFile file(platform::to_qstring(target));
    if (!file.open(QIODevice::WriteOnly)) {
        fail(file.errorString());
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(bytes.data(), size) != size) {
        QString why = file.errorString();
        file.cancelWriting();
        fail(why);
    }
    if (!file.commit()) {
        fail(file.errorString());
    }
    // The rename itself lives in the folder's entry list; sync it as well.
    platform::sync_directory(target.has_parent_path() ? target.parent_path()
                                                      : std::filesystem::path("."));
}

void write_file_atomic_via(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view bytes) {
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw FileWriteError("Could not write " + paths::to_utf8(target.filename()) + ": " + why);
    };
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            fail("the temporary file could not be created");
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fail("the temporary file could not be written");
        }
    }
    if (!platform::sync_file(temporary)) {
        fail("the temporary file could not be flushed to disk");
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        fail(ec.message());
    }
    platform::sync_directory(target.has_parent_path() ? target.parent_path()
                                                      : std::filesystem::path("."));
}

}  // namespace clipwise

/*
 * Replaces a file's contents through QSaveFile, which writes to a temporary file and puts it in
 * place on commit, so a failed write leaves the old file as it was.
 */
#include "atomic_file.hpp"

#include <QSaveFile>

namespace qn708 {

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes) {
    const auto utf8 = path.u8string();
    QSaveFile file(QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                     static_cast<qsizetype>(utf8.size())));
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString().toStdString();
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        // Copied before cancelWriting(), which sets an error of its own.
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString().toStdString();
    return std::nullopt;
}

}  // namespace qn708

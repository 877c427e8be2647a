/*
 * Turns file-system error codes into the short Japanese reasons shown to the user, and builds the
 * one message for a file that cannot be read or written from its path, the access kind and that
 * reason.
 */
#include "base/errors.hpp"

#include <cerrno>

#include "base/file_errors.hpp"

namespace base {

std::string describe_error(const std::error_code& ec) {
    // Only generic and system codes are matched by errno value; codes of any other category, and
    // errno values not listed, fall back to the library's own message.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        switch (ec.value()) {
            case ENOENT:
                return "見つかりません";
            case EACCES:
            case EPERM:
                return "読み書きの権限がありません";
            case ENOTDIR:
                return "フォルダではありません";
            case EISDIR:
                return "フォルダです";
            case EROFS:
                return "読み取り専用のファイルシステムです";
            case ENOSPC:
            case EDQUOT:
                return "ディスクに空きがありません";
            case ENAMETOOLONG:
                return "名前が長すぎます";
            case ELOOP:
                return "リンクが循環しています";
            case EIO:
                return "読み書きに失敗しました";
            default:
                break;
        }
    }
    return ec.message();
}

std::string file_error(const std::string& path, FileAccess access, const std::error_code& ec) {
    // A missing file being read gives "ファイルを読めません: /a/b.txt（見つかりません）".
    return std::string(access == FileAccess::read ? "ファイルを読めません: "
                                                  : "ファイルに書き込めません: ") +
           path + "（" + describe_error(ec) + "）";
}

}  // namespace base

/*
 * Builds the single page layout that the loopback listeners answer with: an inline style sheet,
 * the title in both the tab title and the heading, and the body under it. The result is returned
 * as UTF-8 bytes ready to send.
 */
#include "signin/browser_page.h"

namespace nolv::signin {

QByteArray browserPage(const QString &titleHtml, const QString &bodyHtml)
{
    // %1 appears twice and both take titleHtml; the two-string arg() fills every placeholder in
    // one pass, so a "%2" inside the title text is not replaced by the body.
    const QString page = QStringLiteral(
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>%1 \u2013 nolv</title>"
        "<style>body{font-family:sans-serif;background:#fafafa;color:#212121;margin:0}"
        "main{max-width:360px;margin:12vh auto;padding:24px;background:#fff;border-radius:8px;"
        "box-shadow:0 1px 4px rgba(0,0,0,.2)}h1{font-size:20px;font-weight:600;margin:0 0 16px}"
        "label{display:block;margin:12px 0 4px;font-size:14px}"
        "input{box-sizing:border-box;width:100%;padding:8px;font-size:14px}"
        ".error{color:#c62828;font-size:14px}.row{display:flex;gap:8px;margin-top:20px}.reverse{flex-direction:row-reverse}"
        "button{flex:1;padding:10px;font-size:14px;border-radius:4px;border:1px solid #3949ab;"
        "background:#3949ab;color:#fff;cursor:pointer}button.secondary{background:#fff;color:#3949ab}"
        "p{font-size:14px;line-height:1.5}</style></head>"
        "<body><main><h1>%1</h1>%2</main></body></html>")
                             .arg(titleHtml, bodyHtml);
    return page.toUtf8();
}

} // namespace nolv::signin

// The status page's files, compiled into the program from web/assets/ so
// that nothing is read from disk or fetched from elsewhere.
#pragma once

namespace halvenport::web::assets {

extern const char* const kIndexHtml;
extern const char* const kStatusCss;
extern const char* const kStatusJs;

}  // namespace halvenport::web::assets

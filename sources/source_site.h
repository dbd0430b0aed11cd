// A book source as a site: the same `Site` the job, the update, the search and the tester take,
// whose pages are read by the source's rules over the parsed HTML instead of by patterns.
//
// Usage: `source_site(source, &why)` once per source as the sites are loaded. The address a
// reader gives is the book's page: `ruleBookInfo.init` and `name` are read there (else the
// page's <title>), `tocUrl` leads to the catalog when the source has one, else that page is the
// catalog; its next pages (`nextTocUrl`, a list allowed) are read as a rule site's are. A
// chapter's text is the `content` rule's result as paragraphs, then `replaceRegex`, then the
// cleaning every site takes; its next pages (`nextContentUrl`) are joined as a rule site's are.
// A page's charset: the address's option, else the HTTP header, else <meta charset>, else UTF-8.
// The book is UTF-8 (`Charset::utf8`: the job's texts are GB18030, see `site_text`).
//
// Threads: none of its own; the site's rules are parsed once and read by any number of threads.
#pragma once

#include <optional>
#include <string>

#include "collect/sites.h"
#include "sources/book_source.h"

namespace lumetra {

// The site of `source`; nothing when one of its rules is not read (then `why`, UTF-8, names the
// rule's key and says why, and the source counts as skipped).
std::optional<Site> source_site(const BookSource& source, std::string* why);

}  // namespace lumetra

/*
 * Sorts an object into image, text, PDF or other by its key and extension alone, without looking
 * at its content. previewKind makes the decision, and isPreviewable and canQuickEdit both build on
 * it, so a change to the lists or to the tests reaches them too. isTextFileExtension opens the
 * text list to callers that hold just an extension. The lists are compile-time constants and no
 * state is kept, so no call depends on an earlier one.
 */
#include "app/preview/PreviewKind.h"

#include <algorithm>
#include <array>

namespace ferrowyn {

namespace {

// Entries are lower case and carry no dot, and the whole string must match, so each spelling needs
// its own entry, as with jpg and jpeg. svg is listed here and not among the text extensions, so
// such an object counts as a picture although SVG is XML. A match says nothing about whether the
// bytes can be decoded.
constexpr std::array<std::string_view, 8> imageExtensions{"jpg", "jpeg", "png",  "gif",
                                                          "bmp", "tiff", "webp", "svg"};

// The size must equal the number of entries, so adding one extension means raising 117 to 118.
// With too large a size the array would be filled up with empty views, and an empty extension
// would then be found and count as text; with too small a size the code does not compile. The
// order of the entries is free. pdf is absent because it has a kind of its own.
constexpr std::array<std::string_view, 117> textExtensions{"txt",
                                                           "md",
                                                           "rtf",
                                                           "log",
                                                           "html",
                                                           "htm",
                                                           "css",
                                                           "scss",
                                                           "sass",
                                                           "less",
                                                           "js",
                                                           "ts",
                                                           "jsx",
                                                           "tsx",
                                                           "swift",
                                                           "py",
                                                           "java",
                                                           "cpp",
                                                           "c",
                                                           "h",
                                                           "cs",
                                                           "php",
                                                           "rb",
                                                           "go",
                                                           "rs",
                                                           "kt",
                                                           "scala",
                                                           "clj",
                                                           "hs",
                                                           "ml",
                                                           "fs",
                                                           "vb",
                                                           "dart",
                                                           "r",
                                                           "m",
                                                           "mm",
                                                           "pl",
                                                           "pm",
                                                           "lua",
                                                           "tcl",
                                                           "awk",
                                                           "sed",
                                                           "groovy",
                                                           "json",
                                                           "xml",
                                                           "yaml",
                                                           "yml",
                                                           "toml",
                                                           "sh",
                                                           "bash",
                                                           "zsh",
                                                           "fish",
                                                           "csh",
                                                           "tcsh",
                                                           "ksh",
                                                           "dash",
                                                           "ash",
                                                           "bat",
                                                           "cmd",
                                                           "ps1",
                                                           "psm1",
                                                           "vbs",
                                                           "ini",
                                                           "cfg",
                                                           "conf",
                                                           "properties",
                                                           "env",
                                                           "gitignore",
                                                           "dockerfile",
                                                           "makefile",
                                                           "cmake",
                                                           "gradle",
                                                           "pom",
                                                           "sbt",
                                                           "lock",
                                                           "dockerignore",
                                                           "gitattributes",
                                                           "editorconfig",
                                                           "eslintrc",
                                                           "prettierrc",
                                                           "babelrc",
                                                           "webpack",
                                                           "rollup",
                                                           "vite",
                                                           "jest",
                                                           "mocha",
                                                           "karma",
                                                           "gulpfile",
                                                           "gruntfile",
                                                           "package",
                                                           "composer",
                                                           "gemfile",
                                                           "cargo",
                                                           "mix",
                                                           "pubspec",
                                                           "pubspecyaml",
                                                           "pubspeclock",
                                                           "yarn",
                                                           "npm",
                                                           "bower",
                                                           "requirements",
                                                           "pipfile",
                                                           "poetry",
                                                           "setup",
                                                           "manifest",
                                                           "build",
                                                           "leiningen",
                                                           "project",
                                                           "buildfile",
                                                           "rakefile",
                                                           "autotools",
                                                           "configure",
                                                           "ac",
                                                           "am",
                                                           "in",
                                                           "m4",
                                                           "sql"};

// A linear search for an exact, case-sensitive match, cheap enough for lists this short. The
// list's type is left open because the two arrays differ in length and therefore in type.
bool contains(const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// The argument must already be lower case and without its dot: "txt" is found, "TXT" and ".txt"
// are not. An empty argument gives false. Folders cannot be recognised from an extension, so a
// caller with a whole object gets the fuller answer from previewKind.
bool isTextFileExtension(std::string_view lowerCasedExtension) {
    return contains(textExtensions, lowerCasedExtension);
}

// The first test that fits decides. An object with the extension "json" misses the image list, is
// found in the text list and returns before the PDF test. The image list, the text list and "pdf"
// do not overlap, so their order makes no difference now, but an extension put in both lists would
// count as an image.
PreviewKind previewKind(const S3ObjectSummary& object) {
    // A key ending in a slash stands for a folder. Testing this before the extension keeps a
    // folder named like a file, such as "photos.jpg/", from counting as an image.
    if (object.key.ends_with('/'))
        return PreviewKind::other;
    // Kept in a local string because the lookups take views into it. The value reaches the
    // case-sensitive searches unchanged.
    const std::string extension = object.fileExtension();
    if (contains(imageExtensions, extension))
        return PreviewKind::image;
    if (isTextFileExtension(extension))
        return PreviewKind::text;
    if (extension == "pdf")
        return PreviewKind::pdf;
    // An extension that is empty or in neither list ends here, so a new format has no preview
    // until it is added above.
    return PreviewKind::other;
}

bool isPreviewable(const S3ObjectSummary& object) {
    // Written as "not other", so a kind added to PreviewKind later counts as previewable without a
    // change here. Folders are refused through the slash test in previewKind.
    return previewKind(object) != PreviewKind::other;
}

bool canQuickEdit(const S3ObjectSummary& object) {
    // An image or a PDF is refused whatever its size. The limit is inclusive: a text object of
    // exactly quickEditSizeLimit qualifies, one byte more does not. The size is the one the
    // summary carries, not one measured from the content.
    return previewKind(object) == PreviewKind::text && object.size <= quickEditSizeLimit;
}

} // namespace ferrowyn

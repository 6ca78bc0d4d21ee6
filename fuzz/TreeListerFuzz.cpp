// Repository listings from a hub or mirror. The input is a series of pages separated by a
// line "--page--"; each page's first line is its "Link" header (empty for none) and the rest
// its body. Requests take the pages in order and the last page answers every later request,
// so a listing that names a folder inside itself keeps being answered.
#include "FuzzSupport.h"

#include "Vocalbrook/Shared/Download/HFTreeLister.h"

#include <vector>

namespace {

constexpr std::string_view separator = "\n--page--\n";
constexpr int maxRequests = 20'000;

std::vector<std::string_view> pages(std::string_view input)
{
    std::vector<std::string_view> found;
    for (;;) {
        const auto at = input.find(separator);
        found.push_back(input.substr(0, at));
        if (at == std::string_view::npos) return found;
        input.remove_prefix(at + separator.size());
    }
}

}  // namespace

fuzz::Seeds fuzz::seeds()
{
    // The listing the tree tests serve: a file, a folder with two files, a skipped folder,
    // a second page.
    const std::string first =
        "<https://huggingface.co/api/models/BrookInference/demo-coreml/tree/main?cursor=2>; rel=\"next\"\n"
        R"([{"type":"file","path":"a.json","size":10},{"type":"directory","path":"Encoder.mlmodelc"},)"
        R"({"type":"directory","path":"skipped"},{"type":"file","path":"unwanted.bin","size":5}])";
    const std::string folder =
        "\n" R"([{"type":"file","path":"Encoder.mlmodelc/coremldata.bin","size":3},)"
        R"({"type":"file","path":"Encoder.mlmodelc/model.pt","size":7}])";
    const std::string second = "\n" R"([{"type":"file","path":"z.txt"},{"type":"other","path":"ignored","size":1}])";
    return {
        {"listing", first + std::string(separator) + folder + std::string(separator) + second},
        {"self", "\n" R"([{"type":"directory","path":"a"}])" + std::string(separator) + "\n" R"([{"type":"directory","path":"a/a"}])"},
        {"deep", "\n[{\"type\":\"file\",\"path\":\"a\",\"size\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}]"},
        {"climbs-out", "\n" R"([{"type":"file","path":"../../.bashrc","size":4}])"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto answers = pages(fuzz::text(data, size));
    std::size_t next = 0;
    int requests = 0;
    const vocalbrook::HFTreeLister::FetchPage fetch =
        [&](const std::string&) -> std::expected<vocalbrook::BufferedResponse, vocalbrook::DownloadError> {
        if (++requests > maxRequests) return std::unexpected(vocalbrook::DownloadError::cancelledError());
        const std::string_view page = answers[std::min(next++, answers.size() - 1)];
        const auto lineEnd = page.find('\n');
        vocalbrook::BufferedResponse answer;
        answer.response.statusCode = 200;
        const std::string_view link = page.substr(0, lineEnd);
        if (!link.empty()) answer.response.headers.add("Link", link);
        answer.body = lineEnd == std::string_view::npos ? std::string() : std::string(page.substr(lineEnd + 1));
        return answer;
    };
    const auto include = [](const std::string& path, bool) { return path != "skipped"; };
    const auto files = vocalbrook::HFTreeLister::listTree("BrookInference/demo-coreml", "main", "", include, fetch);
    if (!files) return 0;
    for (const auto& file : *files) {
        if (!vocalbrook::isConfinedRelativePath(file.path)) fuzz::fail("a listed path leaves the repository");
    }
    return 0;
}

#include "NpzArchive.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>

namespace vocalbrook {

namespace {

MLModelError npzRefused(std::string detail)
{
    return MLModelError{MLModelError::Kind::loadFailed, std::move(detail)};
}

std::uint64_t little(std::string_view bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

// The value of `key` in the header's Python dict literal, up to the next top-level comma.
std::string headerValue(std::string_view header, std::string_view key)
{
    const auto at = header.find("'" + std::string(key) + "'");
    if (at == std::string_view::npos) return {};
    auto colon = header.find(':', at);
    if (colon == std::string_view::npos) return {};
    std::size_t end = colon + 1;
    int depth = 0;
    for (; end < header.size(); ++end) {
        const char c = header[end];
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if ((c == ',' || c == '}') && depth == 0) break;
    }
    std::string value(header.substr(colon + 1, end - colon - 1));
    const auto first = value.find_first_not_of(" '");
    const auto last = value.find_last_not_of(" '");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

std::expected<std::string, MLModelError> inflateRaw(std::string_view compressed, std::uint64_t size)
{
    std::string output(size, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(npzRefused("zlib refused to start"));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.total_out != size) return std::unexpected(npzRefused("a damaged deflated member"));
    return output;
}

}  // namespace

std::expected<NpyArray, MLModelError> parseNpy(std::string_view bytes)
{
    if (bytes.size() < 10 || bytes.substr(0, 6) != "\x93NUMPY") return std::unexpected(npzRefused("not a .npy array"));
    const int major = static_cast<std::uint8_t>(bytes[6]);
    const std::size_t lengthWidth = major == 1 ? 2 : 4;
    if (bytes.size() < 8 + lengthWidth) return std::unexpected(npzRefused("a cut .npy header"));
    const std::size_t headerLength = little(bytes, 8, lengthWidth);
    const std::size_t dataStart = 8 + lengthWidth + headerLength;
    if (dataStart > bytes.size()) return std::unexpected(npzRefused("a cut .npy header"));
    const std::string_view header = bytes.substr(8 + lengthWidth, headerLength);

    const std::string descr = headerValue(header, "descr");
    const bool fortran = headerValue(header, "fortran_order") == "True";
    std::size_t width = 0;
    if (descr == "<f4") width = 4;
    else if (descr == "<f8") width = 8;
    else return std::unexpected(npzRefused("unsupported .npy element type " + descr));

    NpyArray array;
    std::string shape = headerValue(header, "shape");
    for (char& c : shape) {
        if (c == '(' || c == ')' || c == ',') c = ' ';
    }
    std::istringstream dimensions(shape);
    for (std::int64_t dimension = 0; dimensions >> dimension;) array.shape.push_back(dimension);
    const auto count = static_cast<std::size_t>(
        std::accumulate(array.shape.begin(), array.shape.end(), std::int64_t{1}, std::multiplies<>()));
    if (bytes.size() - dataStart != count * width) return std::unexpected(npzRefused(".npy data does not fill its shape"));

    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t bits = little(bytes, dataStart + i * width, width);
        values[i] = width == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                               : std::bit_cast<double>(bits);
    }
    if (fortran && array.shape.size() > 1) {
        // Column-major to row-major.
        std::vector<double> reordered(count);
        const std::size_t rank = array.shape.size();
        std::vector<std::size_t> index(rank, 0);
        for (std::size_t f = 0; f < count; ++f) {
            std::size_t c = 0;
            for (std::size_t d = 0; d < rank; ++d) c = c * static_cast<std::size_t>(array.shape[d]) + index[d];
            reordered[c] = values[f];
            for (std::size_t d = 0; d < rank; ++d) {
                if (++index[d] < static_cast<std::size_t>(array.shape[d])) break;
                index[d] = 0;
            }
        }
        values = std::move(reordered);
    }
    array.values = std::move(values);
    return array;
}

std::expected<std::map<std::string, NpyArray>, MLModelError> readNpz(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(MLModelError{MLModelError::Kind::modelFileMissing, file.string()});
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();

    std::map<std::string, NpyArray> arrays;
    std::size_t offset = 0;
    // Local file headers one after another; the central directory that follows ends the walk.
    while (offset + 30 <= bytes.size() && little(bytes, offset, 4) == 0x04034b50) {
        const auto flags = little(bytes, offset + 6, 2);
        const auto method = little(bytes, offset + 8, 2);
        std::uint64_t compressedSize = little(bytes, offset + 18, 4);
        std::uint64_t size = little(bytes, offset + 22, 4);
        const std::size_t nameLength = little(bytes, offset + 26, 2);
        const std::size_t extraLength = little(bytes, offset + 28, 2);
        if (offset + 30 + nameLength + extraLength > bytes.size()) return std::unexpected(npzRefused("a cut zip header"));
        if (flags & 0x8) return std::unexpected(npzRefused("zip members with trailing sizes are not read"));
        std::string name = bytes.substr(offset + 30, nameLength);
        // Zip64: the real sizes in the extra field 0x0001.
        for (std::size_t extra = offset + 30 + nameLength; extra + 4 <= offset + 30 + nameLength + extraLength;) {
            const auto id = little(bytes, extra, 2);
            const auto length = little(bytes, extra + 2, 2);
            if (id == 1) {
                std::size_t field = extra + 4;
                if (size == 0xFFFFFFFF && field + 8 <= extra + 4 + length) size = little(bytes, field, 8), field += 8;
                if (compressedSize == 0xFFFFFFFF && field + 8 <= extra + 4 + length)
                    compressedSize = little(bytes, field, 8);
            }
            extra += 4 + length;
        }
        const std::size_t dataStart = offset + 30 + nameLength + extraLength;
        if (dataStart + compressedSize > bytes.size()) return std::unexpected(npzRefused("a cut zip member " + name));
        const std::string_view data(bytes.data() + dataStart, compressedSize);
        std::string member;
        if (method == 0) {
            member = std::string(data);
        } else if (method == 8) {
            auto inflated = inflateRaw(data, size);
            if (!inflated) return std::unexpected(inflated.error());
            member = std::move(*inflated);
        } else {
            return std::unexpected(npzRefused("zip compression method " + std::to_string(method) + " is not read"));
        }
        auto array = parseNpy(member);
        if (!array) return std::unexpected(npzRefused(name + ": " + array.error().detail));
        if (name.ends_with(".npy")) name.resize(name.size() - 4);
        arrays.emplace(std::move(name), std::move(*array));
        offset = dataStart + compressedSize;
    }
    if (arrays.empty()) return std::unexpected(npzRefused(file.filename().string() + " holds no arrays"));
    return arrays;
}

}  // namespace vocalbrook

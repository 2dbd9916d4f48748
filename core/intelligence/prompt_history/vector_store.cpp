#include "core/intelligence/prompt_history/vector_store.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/py/errors.h"
#include "lib/py/str.h"

namespace core::intelligence::prompt_history {

namespace {

constexpr size_t kDimensions = 256;

uint64_t fnv1a(std::string_view s, uint64_t seed) {
  uint64_t h = 1469598103934665603ULL ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

void add_feature(std::vector<double>& v, std::string_view feature, double weight) {
  uint64_t h = fnv1a(feature, 0);
  double sign = (fnv1a(feature, 0x9e3779b97f4a7c15ULL) & 1) ? 1.0 : -1.0;
  v[h % kDimensions] += sign * weight;
}

}  // namespace

std::vector<double> local_embed_text(const std::string& text) {
  std::vector<double> v(kDimensions, 0.0);
  std::string lowered = py::lower(text);
  // Words: runs of letters and digits (ASCII and beyond); each word and its character trigrams are features.
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    add_feature(v, "w:" + word, 1.0);
    std::u32string cps = py::to_u32(word);
    std::u32string padded = U"^" + cps + U"$";
    for (size_t i = 0; i + 3 <= padded.size(); ++i) add_feature(v, "t:" + py::from_u32(padded.substr(i, 3)), 0.5);
    word.clear();
  };
  for (char32_t c : py::to_u32(lowered)) {
    std::string ch = py::from_u32(std::u32string(1, c));
    if (py::isalnum(ch) || c == U'_') {
      word += ch;
    } else {
      flush();
    }
  }
  flush();
  double norm = 0.0;
  for (double x : v) norm += x * x;
  if (norm > 0.0) {
    norm = std::sqrt(norm);
    for (double& x : v) x /= norm;
  }
  return v;
}

std::string local_embedding_to_bytes(const std::vector<double>& vector) {
  std::string out;
  out.reserve(vector.size() * 4);
  for (double x : vector) {
    float f = static_cast<float>(x);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  return out;
}

std::vector<double> local_bytes_to_embedding(const std::string& bytes) {
  if (bytes.size() % 4 != 0) throw py::ValueError("embedding bytes must be a multiple of 4 long");
  std::vector<double> out;
  out.reserve(bytes.size() / 4);
  for (size_t at = 0; at < bytes.size(); at += 4) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    out.push_back(f);
  }
  return out;
}

double local_cosine_similarity(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) throw py::ValueError("embeddings of different lengths cannot be compared");
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

VectorStore VectorStore::local() {
  return {local_embed_text, local_embedding_to_bytes, local_bytes_to_embedding, local_cosine_similarity};
}

}  // namespace core::intelligence::prompt_history

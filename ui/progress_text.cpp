#include "progress_text.h"

#include "text.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// printf-family formatting, so that the decimal separator is the user's.
template <typename... Args> std::u16string Printf(const char* format, Args... args) {
    std::array<char, 256> text{};
    std::snprintf(text.data(), text.size(), format, args...);
    return Utf8ToUtf16(text.data());
}

// doneBytes can run ahead of totalBytes while an over-long answer arrives;
// the view then shows a full bar and no remaining time rather than wrapping.
double PercentDone(uint64_t done, uint64_t total) {
    if (total == 0) {
        return 0.0;
    }
    if (done >= total) {
        return 100.0;
    }
    return static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

std::u16string RemainingTime(const ProgressSnapshot& snapshot) {
    if (snapshot.bytesPerSecond == 0) {
        return u"……";
    }
    const uint64_t left =
        snapshot.doneBytes >= snapshot.totalBytes ? 0 : snapshot.totalBytes - snapshot.doneBytes;
    return FormatDuration(left / snapshot.bytesPerSecond);
}

// The end phases: one status line each, and the buttons they switch to.
struct EndText {
    uint32_t phase;
    const char16_t* status;
    ProgressView::End end;
};

constexpr EndText kEndTexts[] = {
    {JobPhase::Complete, u"下载完成。", ProgressView::End::Complete},
    {JobPhase::ListFailed, u"加载列表失败。", ProgressView::End::Failure},
    {JobPhase::CheckFailed, u"检查文件失败。", ProgressView::End::Failure},
    // Without a text of its own a failed preparation would look like a
    // stalled download with the pause button still up.
    {JobPhase::PrepareFailed, u"准备文件失败。", ProgressView::End::Failure},
    {JobPhase::WriteFailed, u"写入文件失败。", ProgressView::End::Failure},
    {JobPhase::ThreadFailed, u"创建线程失败。", ProgressView::End::Failure},
};

// The causes in words; %1 stands for the detail (a status code, a size).
struct CauseText {
    FailureKind kind;
    const char16_t* text;
    // Without the detail (a full disk whose missing bytes are not known).
    const char16_t* plain;
};

constexpr CauseText kCauseTexts[] = {
    {FailureKind::NoConnection, u"无法连接到服务器。", nullptr},
    {FailureKind::HttpStatus, u"服务器返回错误（状态 %1）。", nullptr},
    {FailureKind::InsecureRedirect, u"服务器把安全连接转向了不安全的地址。", nullptr},
    {FailureKind::ListDamaged, u"下载列表已损坏。", nullptr},
    // A name the list gives (its line known), or one the save folder refuses.
    {FailureKind::NameRefused, u"下载列表已损坏。", u"保存目录中有不能使用的链接。"},
    {FailureKind::SignatureMissing, u"找不到下载列表的签名。", nullptr},
    {FailureKind::SignatureWrong, u"下载列表的签名不符。", nullptr},
    {FailureKind::DiskFull, u"磁盘空间不足，还需 %1。", u"磁盘空间不足。"},
    {FailureKind::FolderNotWritable, u"保存目录无法写入。", nullptr},
    {FailureKind::FileError, u"读写文件出错。", nullptr},
    {FailureKind::NoMemory, u"内存不足。", nullptr},
};

// The detail %1 stands for; none where the text without it applies.
std::optional<std::u16string> CauseDetail(const JobFailure& failure) {
    switch (failure.kind) {
    case FailureKind::HttpStatus:
        return Printf("%ld", failure.httpStatus);
    case FailureKind::NameRefused:
        if (failure.damage.line == 0) {
            return std::nullopt;
        }
        return u"";
    case FailureKind::DiskFull:
        if (failure.bytesMissing == 0) {
            return std::nullopt;
        }
        return FormatMissingSize(failure.bytesMissing);
    default:
        return u"";
    }
}

} // namespace

std::u16string FailureText(const JobFailure& failure) {
    for (const CauseText& cause : kCauseTexts) {
        if (cause.kind != failure.kind) {
            continue;
        }
        const std::optional<std::u16string> detail = CauseDetail(failure);
        if (!detail && cause.plain) {
            return cause.plain;
        }
        std::u16string text = cause.text;
        const size_t at = text.find(u"%1");
        if (at != std::u16string::npos) {
            text.replace(at, 2, detail.value_or(u""));
        }
        return text;
    }
    return {};
}

std::u16string FormatMissingSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    // Up, so that freeing what the text says is enough.
    const auto tenths = static_cast<uint64_t>(std::ceil(value * 10.0 - 1e-9));
    if (tenths % 10 == 0) {
        return Printf("%llu %s", static_cast<unsigned long long>(tenths / 10), kUnits[unit]);
    }
    return Printf("%.1f %s", static_cast<double>(tenths) / 10.0, kUnits[unit]);
}

std::u16string FormatSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    float value = static_cast<float>(bytes);
    size_t unit = 0;
    while (value > 1024.0f && unit + 1 < std::size(kUnits)) {
        value = value * (1.0f / 1024.0f);
        ++unit;
    }
    const auto hundredths = static_cast<int64_t>(value * 100.0f);
    if (hundredths % 100 == 0) {
        return Printf("%d %s", static_cast<int>(value), kUnits[unit]);
    }
    return Printf("%.2f %s", static_cast<double>(value), kUnits[unit]);
}

std::u16string FormatDuration(uint64_t seconds) {
    static const char* const kUnits[] = {"秒", "分", "小时", "天", "月", "年"};
    static constexpr uint64_t kDivisors[] = {60, 60, 24, 30, 12};
    uint64_t parts[6] = {};
    uint64_t rest = seconds;
    for (size_t i = 0; i < 5; ++i) {
        parts[i] = rest % kDivisors[i];
        rest /= kDivisors[i];
    }
    parts[5] = rest;
    std::u16string text;
    for (size_t i = 6; i-- > 0;) {
        if (parts[i] != 0) {
            text +=
                Printf("%d%s", static_cast<int32_t>(static_cast<uint32_t>(parts[i])), kUnits[i]);
        }
    }
    return text;
}

ProgressView DescribeProgress(const ProgressSnapshot& snapshot) {
    ProgressView view;
    const double p = PercentDone(snapshot.doneBytes, snapshot.totalBytes);
    switch (snapshot.phase) {
    case JobPhase::LoadingList:
        view.status = u"正在加载列表……";
        break;
    case JobPhase::Checking:
        view.status = u"正在检查文件……" + FormatSize(snapshot.doneBytes) + u"/" +
                      FormatSize(snapshot.totalBytes);
        view.percent = Printf("%.2f%%", p);
        break;
    case JobPhase::Downloading:
        view.status = u"正在下载文件……" + FormatSize(snapshot.doneBytes) + u"/" +
                      FormatSize(snapshot.totalBytes) + u", " +
                      FormatSize(snapshot.bytesPerSecond) + u"/秒";
        view.percent = Printf("%.2f %%", p) + u"，剩余时间：" + RemainingTime(snapshot);
        view.barPercent = static_cast<int32_t>(p);
        break;
    default:
        for (const EndText& ending : kEndTexts) {
            if (snapshot.phase == ending.phase) {
                view.status = ending.status;
                view.end = ending.end;
            }
        }
        // A download that ends between two ticks, or a check that finds
        // everything intact, would leave the bar short of "下载完成。".
        if (snapshot.phase == JobPhase::Complete) {
            view.barPercent = 100;
        }
        break;
    }
    return view;
}

ProgressView DescribeProgress(const ProgressSnapshot& snapshot, const JobFailure& failure,
                              uint32_t failingForMs) {
    ProgressView view = DescribeProgress(snapshot);
    const bool failed = view.end == ProgressView::End::Failure;
    const bool stillFailing =
        snapshot.phase == JobPhase::LoadingList && failingForMs >= kFailingTellMs;
    if (failure.kind != FailureKind::None && (failed || stillFailing)) {
        view.percent = FailureText(failure);
    }
    return view;
}

\name{CandleCode}
\alias{CandleCode}
\alias{CandleWeight}
\title{Candle code and candle weight of every bar}
\description{
\code{CandleCode} encodes the shape of every bar as a whole number from 0 to
127: direction and body size in bits 4 to 6 (long black 0 up to long white 7,
the two doji rows at 3 and 4), the upper shadow's size in bits 2 and 3, the
inverted lower shadow's size in bits 0 and 1. \code{CandleWeight} turns the
same classes into a signed weight, a multiple of 4 from -124 to 124 and never
0: positive for white (rising) bars, negative for black ones, dojis by their
longer shadow. Each body and shadow is sized against thresholds that adapt to
the 55 bars ending at the bar.
}
\usage{
CandleCode(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL,
           by = NULL, newest_first = FALSE, time = NULL, check_order = TRUE,
           allow_repeated_times = FALSE)
CandleWeight(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL,
             by = NULL, newest_first = FALSE, time = NULL, check_order = TRUE,
             allow_repeated_times = FALSE)
}
\arguments{
  \item{x}{an OHLC \code{xts} series, matrix or data frame; or, with the
    other three arguments, a numeric vector of opening prices.}
  \item{high, low, close, open}{with an OHLC \code{x}, the names of its
    columns to use (strings, matched exactly), each one left \code{NULL}
    found by name as under Details; or numeric vectors of high, low and
    closing prices, as long as \code{x}. \code{open} may give the opening
    prices in place of \code{x}.}
  \item{by}{the name of a column of the data frame \code{x} naming the series
    each row belongs to (a symbol): each series is taken in the order of its
    rows in \code{x}, its time checked as one series' is, and computed on its
    own; the results come back on the rows of \code{x} as given.}
  \item{newest_first}{\code{TRUE} for bars that run newest first: they are
    read in reverse and the results come back on the rows as given.}
  \item{time}{the name of the column of the data frame or matrix \code{x}
    whose time stamps order the bars, or two names: a date and a time of day.
    Without it the time column is found as under Details.}
  \item{check_order}{\code{FALSE} to take the rows as they stand and read no
    time at all (nor warn that there is none).}
  \item{allow_repeated_times}{\code{TRUE} for bars that may share a time
    stamp (tick or range bars); a stamp that goes back is refused all the
    same.}
}
\details{
Without a name, the open, high, low and close columns are found in any case:
a column named exactly \code{Open} (\code{High}, \code{Low}, \code{Close})
first, so that extra columns such as \code{Adj.Close} or \code{SlowMA} take
nothing away; else a column with that word in its name, as
\code{TTRC.Close}; else, as quantmod's \code{Op}, \code{Hi}, \code{Lo} and
\code{Cl} find them, a column whose name contains it. Two columns found at the
same step are an error that names them.

Column names are also compared folded: without case, brackets
(\code{<>[]()}) or separators (space, \code{_}, \code{-}, \code{.}), and
without the \code{X.} that \code{read.csv} puts before a name such as
\code{<OPEN>} (which it reads as \code{X.OPEN.}).

Bars run oldest first, or newest first with \code{newest_first = TRUE}. What
orders them: the column named by \code{time}; else the index of an
\code{xts}; else the first Date or POSIXct column (any time zone); else the
column whose folded name is a time name (\code{datetime}, \code{timestamp},
\code{date}, \code{time}, \code{trade_date}, \code{open_time},
\code{<DATE>}, \code{Datum}, \ldots; the package's
\code{extdata/time-columns.txt}, whose order decides between several). A
date column with a time-of-day column beside it (\code{Date} and
\code{Time}, \code{<DATE>} and \code{<TIME>}) are joined into one stamp.
Text stamps are read in the format of the first: \code{YYYY-MM-DD}
(optionally with \code{HH:MM[:SS[.fff]]} and a UTC offset),
\code{DD.MM.YYYY}, \code{MM/DD/YYYY} (day first, \code{DD/MM/YYYY}, when
the first stamp or a later one can only be read so), \code{YYYYMMDD}, and
times of day as \code{HH:MM[:SS]} or \code{HHMMSS}. Numbers (epoch counts in
any unit, \code{integer64} too) compare as numbers.

A stamp that goes back is refused, naming its row (and the remedy that fits:
\code{newest_first = TRUE} when the whole series runs backwards,
\code{by} when the frame has a column that may name several series, stamps
with a UTC offset or \code{check_order = FALSE} where local times repeat
when summer time ends); so are a repeated stamp (unless
\code{allow_repeated_times = TRUE}) and a missing or unreadable one. A data
frame with no time column is computed in row order with a warning
(\code{check_order = FALSE} says so and silences it); prices handed over as
four vectors are taken in the order given, without a warning.

With \code{by}, the rows of each series are taken in the order of \code{x}
(reversed with \code{newest_first}), never sorted; the series may lie one
after another or interleaved. Their time stamps are checked within each
series as those of one series are: a stamp that goes back is refused,
naming its row of \code{x} and the row before it in its series (and
\code{newest_first = TRUE} when every series runs backwards); so is a
repeated stamp, unless \code{allow_repeated_times = TRUE}. With
\code{check_order = FALSE} the rows are taken as given. A missing series
name is refused.

Prices are numbers: text, logicals, complex numbers and factors are refused
(a column with nothing in it, logical \code{NA}, is missing prices).
\code{integer64} prices (bit64) are read as the integers they hold. A price
that single precision cannot hold (beyond 3.4028235e38 in magnitude, such as
1e39) is refused, naming its row; \code{NA}, \code{NaN} and infinities are
missing prices. Bars whose high lies below the body or whose low lies above it
are computed as they stand, with a warning that counts them and names the
first row. Prices are used in single precision, as the Teskorin library reads
them, and the results equal the library's bit for bit. More bars than a
32-bit count holds are refused.
}
\value{
A numeric vector with \code{NA} for the first 55 bars and for every bar whose
55-bar window holds a missing or infinite price; an \code{xts} on the same
index when \code{x} is one.
}
\seealso{\code{\link{candles}} for both at once, \code{\link{decode}} for the
classes a code packs.}
\examples{
bars <- read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
tail(CandleCode(bars))
tail(CandleWeight(bars$Open, bars$High, bars$Low, bars$Close))
# An extra column that holds a price's name takes nothing away.
bars$SlowMA <- as.numeric(stats::filter(bars$Close, rep(1 / 50, 50), sides = 1))
tail(CandleCode(bars))
# Bars newest first, as some sources give them.
tail(CandleCode(bars[nrow(bars):1, ], newest_first = TRUE))
}

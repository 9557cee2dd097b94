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
           by = NULL, newest_first = FALSE)
CandleWeight(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL,
             by = NULL, newest_first = FALSE)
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
    each row belongs to (a symbol): each series is taken in time order and
    computed on its own, and the results come back on the rows of \code{x}
    as given.}
  \item{newest_first}{\code{TRUE} for bars that run newest first: they are
    read in reverse and the results come back on the rows as given.}
}
\details{
Without a name, the open, high, low and close columns are found in any case:
a column named exactly \code{Open} (\code{High}, \code{Low}, \code{Close})
first, so that extra columns such as \code{Adj.Close} or \code{SlowMA} take
nothing away; else a column with that word in its name, as
\code{TTRC.Close}; else, as quantmod's \code{Op}, \code{Hi}, \code{Lo} and
\code{Cl} find them, a column whose name contains it. Two columns found at the
same step are an error that names them.

Bars run oldest first, or newest first with \code{newest_first = TRUE}; a
data frame whose time column (a Date or POSIXct, or a column named date,
time, datetime or timestamp) runs the other way is refused, and so is an
\code{xts} series with \code{newest_first = TRUE}.

With \code{by}, the rows of each series are sorted by the time column when
there is one (rows with the same time stamp, and every row without a time
column, stay in the order of \code{x}, reversed with \code{newest_first}).
A time column of text is read as dates and times written year first,
\code{YYYY-MM-DD}, optionally followed by \code{HH:MM} or \code{HH:MM:SS}; other
text, a missing time stamp or a missing series name is refused.

Prices are used in single precision, as the Teskorin library reads them, and
the results equal the library's bit for bit.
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

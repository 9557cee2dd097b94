\name{decode}
\alias{decode}
\title{The classes a candle code packs}
\description{
Splits every \code{CandleCode} into the classes it packs: the bar's direction,
its body's size, and the sizes of its upper and lower shadows, with the
class label the \code{teskorin} tool's \code{--explain} prints.
}
\usage{
decode(code)
}
\arguments{
  \item{code}{CandleCode values: a numeric vector (double or integer), or a
    one-column \code{xts} or matrix, as \code{\link{CandleCode}} returns
    them; \code{NA} for a bar without a value.}
}
\details{
A doji (a bar that closes where it opened) has a body class of its own,
\code{none}, so that grouping on direction and body keeps every doji. Codes 48
to 63 and 64 to 79 are both dojis, the first with the longer lower shadow;
that distinction is not among the classes.
}
\value{
A data frame with a row for every code and columns
\item{direction}{an ordered factor: \code{black} < \code{doji} < \code{white}.}
\item{body, upper_shadow, lower_shadow}{ordered factors: \code{none} <
  \code{small} < \code{medium} < \code{large}; a body is \code{none} for a
  doji only.}
\item{label}{a factor of the class labels, for instance
  \code{"white-large up-small lo-none"}, its levels every label in code
  order.}
Every column is \code{NA} where the code is. A value that is not a whole
number from 0 to 127 is an error.
}
\seealso{\code{\link{CandleCode}}.}
\examples{
bars <- read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
classes <- decode(CandleCode(bars))
tail(classes)
table(classes$direction, classes$body)
# All 128 codes.
head(cbind(code = 0:127, decode(0:127)), 20)
}
